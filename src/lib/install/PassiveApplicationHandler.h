#pragma once

#include "install/ApplicationHandler.h"

// An install hook that succeeds without doing anything, for the hooks whose
// subsystem has nothing to do for a change yet.
class PassiveApplicationHandler : public ApplicationHandler {
public:
    Result<void, QString> onApplicationInstalled(const LocalFeedItem& installed) override;
    Result<void, QString> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild) override;
    Result<void, QString> onApplicationRemoved(const LocalFeedItem& removed) override;
    Result<void, QString> onApplicationUninstalled(const LocalFeedItem& uninstalled) override;
    Result<void, QString> onApplicationRefresh(const LocalFeedItem& item) override;
};
