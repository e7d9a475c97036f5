#pragma once

#include "feeds/PostInstallStep.h"
#include "foundation/Result.h"

#include <QList>
#include <QString>

#include <functional>

class ActionProgress;
class ApplicationHandler;
class ChannelSettingsManager;
class LocalApplications;
class LocalFeedItem;
class Notifications;

// Runs the feed entry's post-install steps of a build that was just
// installed or updated, as the channel's "post_install" switches allow.
class PostInstallStepRunner {
public:
    PostInstallStepRunner(
        ChannelSettingsManager* channelSettings, LocalApplications* localApplications, const QList<ApplicationHandler*>& handlers);

    // The first failing required step ends them with its error.
    Result<void> apply(const LocalFeedItem& installed, ActionProgress* progress);
    // What every install and update ends with once the handlers ran: the
    // channel history's record of the active build (recordActive, which
    // always succeeds), the steps (a failure leaves the build installed and
    // is only logged) and the notice "<name version> installed".
    void finishInstalled(const LocalFeedItem& installed, const std::function<Result<void>()>& recordActive, Notifications* notifications,
        ActionProgress* progress);

private:
    Result<void> runStep(const LocalFeedItem& installed, const PostInstallStep& step);
    Result<void> runCommand(const LocalFeedItem& installed, const PostInstallStep& step, const PostInstallStep::Command& command,
        const QString& temporaryDirectory);

    ChannelSettingsManager* const m_channelSettings;
    LocalApplications* const m_localApplications;
    const QList<ApplicationHandler*> m_handlers;
};
