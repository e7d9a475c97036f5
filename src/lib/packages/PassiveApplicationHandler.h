#pragma once

#include "packages/ApplicationHandler.h"

// An install hook that succeeds without doing anything, for the hooks whose
// subsystem has nothing to do for a change yet.
class PassiveApplicationHandler : public ApplicationHandler {
public:
    Result<void> onApplicationInstalled(const LocalFeedItem& installed) override;
    Result<void> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& removed) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& uninstalled) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;
};
