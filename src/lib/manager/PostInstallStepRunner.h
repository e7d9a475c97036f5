#pragma once

#include "feeds/PostInstallStep.h"
#include "foundation/Result.h"

#include <QList>
#include <QString>

class ActionProgress;
class ApplicationHandler;
class ChannelSettingsManager;
class LocalApplications;
class LocalFeedItem;

// Runs the feed entry's post-install steps of a build that was just
// installed or updated, as the channel's "post_install" switches allow.
class PostInstallStepRunner {
public:
    PostInstallStepRunner(
        ChannelSettingsManager* channelSettings, LocalApplications* localApplications, const QList<ApplicationHandler*>& handlers);

    // The first failing required step ends them with its error.
    Result<void> apply(const LocalFeedItem& installed, ActionProgress* progress);

private:
    Result<void> runStep(const LocalFeedItem& installed, const PostInstallStep& step);
    Result<void> runCommand(const LocalFeedItem& installed, const PostInstallStep& step, const PostInstallStep::Command& command,
        const QString& temporaryDirectory);

    ChannelSettingsManager* const m_channelSettings;
    LocalApplications* const m_localApplications;
    const QList<ApplicationHandler*> m_handlers;
};
