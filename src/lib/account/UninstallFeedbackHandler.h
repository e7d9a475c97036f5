#pragma once

#include "packages/PassiveApplicationHandler.h"

#include <QJsonObject>

#include <functional>

class LocalApplications;
class RemoteFeedItem;

// The install hook that asks the user why, when the last channel of a tool
// that the program manages is uninstalled and the tool's feed entry carries
// uninstall feedback texts. A copy found installed elsewhere does not count.
// The prompt runs on the thread that runs the uninstall.
class UninstallFeedbackHandler : public PassiveApplicationHandler {
public:
    using Prompt = std::function<void(const RemoteFeedItem& item, const QJsonObject& feedback)>;

    UninstallFeedbackHandler(LocalApplications* localApplications, Prompt prompt);

    Result<void> onApplicationUninstalled(const LocalFeedItem& uninstalled) override;

private:
    LocalApplications* const m_localApplications;
    Prompt m_prompt;
};
