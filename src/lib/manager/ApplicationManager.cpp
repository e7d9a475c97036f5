#include "manager/ApplicationManager.h"

#include "account/StatisticsManager.h"
#include "feeds/RemoteApplications.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/DownloadResult.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "install/ApplicationPendingActions.h"
#include "manager/UpdateManager.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "model/ApplicationManagerModelSignals.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTimer>

namespace {

constexpr int PURGE_INTERVAL_MS = 3600000;

QString updatesMessage(const ApplicationManagerModel& model, UpdateManager* updateManager)
{
    const int count = model.getDefaultUpdatesCount();
    if (count >= 1)
        return QStringLiteral("%1 update%2 available").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    QString message = QStringLiteral("No updates available");
    if (!model.getLocalEntries().isEmpty() && updateManager && updateManager->hasUpdate())
        message += QStringLiteral(". Please update Ambrel first.");
    return message;
}

// Why an action that needs the current feed could not start, and what the
// user can do.
QString noFeedSentence(const QString& problem)
{
    if (problem.isEmpty())
        return QStringLiteral("Could not get the list of tools from the download server. Check the connection, then try again.");
    const QString advice = problem.startsWith(QLatin1String("could not reach")) ? QStringLiteral(". Check the connection, then try again.")
                                                                                : QStringLiteral(". Try again later.");
    return DownloadResult::failureSentence(QStringLiteral("Could not get the list of tools"), problem) + advice;
}

} // namespace

ApplicationManager::ApplicationManager(const ApplicationManagerDependencies& dependencies, QObject* parent)
    : QObject(parent)
    , m_debug(dependencies.debug)
    , m_localApplications(dependencies.localApplications)
    , m_remoteApplications(dependencies.remoteApplications)
    , m_notifications(dependencies.notifications)
    , m_progressManager(dependencies.progressManager)
    , m_pendingActions(dependencies.pendingActions)
    , m_applicationFilter(dependencies.applicationFilter)
    , m_channelSettings(dependencies.channelSettings)
    , m_settingsManager(dependencies.settingsManager)
    , m_osLinks(dependencies.osLinks)
    , m_handlers(dependencies.handlers)
    , m_activeHandler(dependencies.activeHandler)
    , m_projectsManager(dependencies.projectsManager)
    , m_modelHolder(dependencies.modelHolder)
    , m_modelSignals(dependencies.modelSignals)
    , m_diskSize(dependencies.diskSize)
    , m_sectionProviders(dependencies.sectionProviders)
    , m_statistics(dependencies.statistics)
    , m_updateManager(dependencies.updateManager)
{
    if (m_modelSignals) {
        connect(
            m_modelSignals, &ApplicationManagerModelSignals::onModelUpdated, this,
            [this](ModelUpdateReason reason) { onModelUpdated(reason); }, Qt::QueuedConnection);
    }
    if (m_pendingActions) {
        connect(
            m_pendingActions, &ApplicationPendingActions::onPendingProgressChanged, this,
            [this]() { emit refreshApplicationsList(getApplicationStatuses()); }, Qt::QueuedConnection);
    }
    auto* purgeTimer = new QTimer(this);
    purgeTimer->setInterval(PURGE_INTERVAL_MS);
    connect(
        purgeTimer, &QTimer::timeout, this, [this]() { purgeOldVersions(true); }, Qt::QueuedConnection);
    purgeTimer->start();
}

void ApplicationManager::onModelUpdated(ModelUpdateReason reason)
{
    const ApplicationManagerModel model = m_modelHolder ? m_modelHolder->modelCopy() : ApplicationManagerModel();
    if (reason == USER_REQUEST)
        tellUserRefreshOutcome(model);
    if (!m_customSettingStateRecorded)
        recordCustomSettingState(model);
    emit refreshApplicationsList(getApplicationStatuses());
}

// A check that could not fetch the feeds says so: the model it rebuilt holds
// the older feed, whose updates say nothing about what is offered now.
void ApplicationManager::tellUserRefreshOutcome(const ApplicationManagerModel& model)
{
    const QString problem = m_modelSignals ? m_modelSignals->takeUserRefreshProblem() : QString();
    if (problem.isEmpty()) {
        if (m_notifications)
            m_notifications->showInfoMessage(updatesMessage(model, m_updateManager));
        return;
    }
    const QString message = DownloadResult::failureSentence(QStringLiteral("Could not check for updates"), problem);
    qWarning().noquote() << message;
    if (m_notifications)
        m_notifications->showErrorMessage(message);
    emit userRefreshFailed(message);
}

void ApplicationManager::recordCustomSettingState(const ApplicationManagerModel& model)
{
    const QList<ApplicationManagerModelLocalEntry> entries = model.getLocalEntries();
    // Tried again with the next model until one has a tool to look at.
    if (entries.isEmpty())
        return;
    bool customDataLocation = false;
    for (const ApplicationManagerModelLocalEntry& entry : entries) {
        const QJsonObject section = entry.getSettingsModel().value(QStringLiteral("ostrand_platform")).toObject();
        if (!section.value(QStringLiteral("data_location")).toString().isEmpty())
            customDataLocation = true;
    }
    if (m_statistics)
        m_statistics->state_CustomSettingAtLeastOneTool(customDataLocation);
    m_customSettingStateRecorded = true;
}

void ApplicationManager::scheduleApplicationsListRefresh(ModelUpdateReason reason)
{
    if (m_modelSignals)
        m_modelSignals->scheduleApplicationsListRefresh(reason);
    if (reason == USER_REQUEST && m_statistics)
        m_statistics->event_ManualCheckForUpdates();
}

QString ApplicationManager::executeUnderUpToDateModel(const QString& taskName, const ModelAction& action,
    const ActionCompletion& completion, const std::function<void(ActionProgress*)>& started)
{
    ActionProgress* progress
        = m_progressManager->createProgress(QStringLiteral("Checking for updates\u2026"), ActionProgress::INDETERMINATE, true);
    const QString id = progress->id();
    if (started)
        started(progress);
    Notifications* notifications = m_notifications;
    RemoteApplications* remote = m_remoteApplications;
    m_modelSignals->runAfterRemotesUpdated(
        [taskName, action, completion, progress, notifications, remote](std::optional<ApplicationManagerModel> model) {
            // The action and the completion must leave the progress to this runner.
            auto* watcher = new QObject();
            connect(
                progress, &QObject::destroyed, watcher, []() { qCritical() << "An attempt to destroy progress from incorrect place"; },
                Qt::DirectConnection);
            if (model.has_value()) {
                progress->update(taskName, true);
                action(*model, progress);
            } else {
                if (notifications)
                    notifications->showErrorMessage(QStringLiteral("Failed to update feed. Please check internet connection"));
                // The page shows why on the row that asked, every time it asks.
                progress->error(noFeedSentence(remote ? remote->lastFetchProblem() : QString()));
            }
            completion(Result<void>(), progress);
            // Deleted here rather than later: the worker has no event loop, and
            // the watcher must be gone before the progress goes.
            delete watcher;
            progress->deleteLater();
        });
    return id;
}

void ApplicationManager::runFromPage(const QString& taskName, const QJsonObject& tool, PageStep step)
{
    executeUnderUpToDateModel(
        taskName, [this, tool, step](ApplicationManagerModel&, ActionProgress* progress) { (this->*step)(tool, progress); },
        [](const Result<void>&, ActionProgress*) {});
}

QJsonObject ApplicationManager::getApplicationStatuses()
{
    const ApplicationManagerModel model = m_modelHolder ? m_modelHolder->modelCopy() : ApplicationManagerModel();
    const QJsonObject statuses = model.toJSON(m_pendingActions, m_diskSize);
    const QByteArray text = model.toJsonText(m_pendingActions, m_diskSize);
    QMutexLocker locker(&m_lastStatusesGuard);
    m_lastStatuses = statuses;
    m_lastStatusesText = text;
    return statuses;
}

QByteArray ApplicationManager::applicationStatusesText(const QJsonObject& statuses) const
{
    {
        QMutexLocker locker(&m_lastStatusesGuard);
        // Equal objects that share their data compare at once.
        if (!m_lastStatusesText.isEmpty() && statuses == m_lastStatuses)
            return m_lastStatusesText;
    }
    return QJsonDocument(statuses).toJson(QJsonDocument::Compact);
}

int ApplicationManager::getUpdatesCount() { return m_modelHolder ? m_modelHolder->modelCopy().getDefaultUpdatesCount() : 0; }

void ApplicationManager::setChannelAllocatedHook(const std::function<void(const LocalChannel&)>& hook) { m_channelAllocatedHook = hook; }

void ApplicationManager::tellBusy(const QString& verb, const RemoteFeedItem& entry) const
{
    const QString error = busyError(verb, entry);
    qCritical().noquote() << error;
    m_notifications->showErrorMessage(error);
}

std::optional<ActionProgress*> ApplicationManager::claimProgressOrTell(const LocalFeedItem& item, const QString& title, const QString& verb)
{
    const std::optional<ActionProgress*> claimed = m_pendingActions->subscribe(item, title, ActionProgress::INDETERMINATE, true);
    if (!claimed.has_value())
        tellBusy(verb, item.getFeedItem());
    return claimed;
}
