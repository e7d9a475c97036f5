#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class ActionProgress;
class ApplicationHandler;
class ApplicationMajorVersion;
class ApplicationManagerModel;
class ApplicationPendingActions;
class ChannelSettingsManager;
class InstallItem;
class LocalApplications;
class LocalApplicationsActiveHandler;
class LocalChannel;
class Notifications;
class PostInstallStepRunner;
class ProgressManager;
class RemoteFeedItem;
class SettingsManager;
class StatisticsManager;

// Installs tools into new channels: from the page, from a single-item feed,
// and as the install step that updates share.
class ToolInstaller : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        LocalApplications* localApplications = nullptr;
        ApplicationPendingActions* pendingActions = nullptr;
        Notifications* notifications = nullptr;
        ProgressManager* progressManager = nullptr;
        SettingsManager* settingsManager = nullptr;
        ChannelSettingsManager* channelSettings = nullptr;
        StatisticsManager* statistics = nullptr;
        QList<ApplicationHandler*> handlers;
        LocalApplicationsActiveHandler* activeHandler = nullptr;
        PostInstallStepRunner* postInstall = nullptr;
    };

    ToolInstaller(const Dependencies& dependencies, QObject* parent);

    // The page's install of the tool's item, on the worker that refreshed model.
    void installFromModel(ApplicationManagerModel& model, ActionProgress* progress, const QJsonObject& tool, const QJsonObject& item);
    // Installs into the install item's channel on the calling worker thread.
    // With notify the install hooks run and the tool joins the ordering.
    // Ends the reservation of a newly allocated channel either way.
    Result<LocalFeedItem> doInstallItem(const InstallItem& installItem, ActionProgress* progress, bool notify);
    // The first settings of a new channel: its update filter, pinned to the
    // installed major version when that is older than the selected one.
    void initChannelSettings(
        const LocalFeedItem& installed, const ApplicationMajorVersion& selectedMajorVersion, bool installAutomatically) const;
    void installDriftelItem(const RemoteFeedItem& item);

    // Test seam: called on the install's worker right after a new channel
    // was allocated, before anything claims it.
    void setChannelAllocatedHook(const std::function<void(const LocalChannel&)>& hook);

signals:
    void askToAcceptLicenseAgreement(const QJsonObject& tool, const QJsonObject& item);

private:
    bool isLicenseAgreementPending(const RemoteFeedItem& entry) const;
    // Marks an install of the entry's build as running; false when one runs.
    bool beginInstallOf(const RemoteFeedItem& entry);
    void endInstallOf(const RemoteFeedItem& entry);

    LocalApplications* const m_localApplications;
    ApplicationPendingActions* const m_pendingActions;
    Notifications* const m_notifications;
    ProgressManager* const m_progressManager;
    SettingsManager* const m_settingsManager;
    ChannelSettingsManager* const m_channelSettings;
    StatisticsManager* const m_statistics;
    const QList<ApplicationHandler*> m_handlers;
    LocalApplicationsActiveHandler* const m_activeHandler;
    PostInstallStepRunner* const m_postInstall;
    std::function<void(const LocalChannel&)> m_channelAllocatedHook;
    QMutex m_runningInstallsGuard;
    // "<type>$$<build>" of every install between its allocation and its end.
    QSet<QString> m_runningInstalls;
};
