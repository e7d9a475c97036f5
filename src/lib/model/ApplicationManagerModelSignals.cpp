#include "model/ApplicationManagerModelSignals.h"

#include "feeds/RemoteApplications.h"
#include "foundation/Win32Integration.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelController.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "packages/LocalApplications.h"
#include "toolconfig/ProjectsManager.h"

#include <QDebug>
#include <QTimer>

ApplicationManagerModelSignals::ApplicationManagerModelSignals(LocalApplications* localApplications, RemoteApplications* remoteApplications,
    ApplicationManagerModelController* controller, ApplicationManagerDiskSize* diskSize, ProjectsManager* projects,
    ChannelSettingsManager* channelSettings, QObject* parent, Clock clock, Runner runner)
    : QObject(parent)
    , m_localApplications(localApplications)
    , m_remoteApplications(remoteApplications)
    , m_controller(controller)
    , m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTimeUtc))
    , m_runInThread(runner ? std::move(runner) : Runner(&WorkerThread::runInThread))
    , m_lastFullRefresh(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
    , m_timer(new QTimer(this))
{
    // Queued: the sources emit on any thread, and each rebuild starts its own worker.
    connect(
        localApplications, &LocalApplications::onLocalFeedUpdated, this, [this]() { doUpdateModel(LOCAL_FEED_UPDATED); },
        Qt::QueuedConnection);
    connect(
        remoteApplications, &RemoteApplications::onRemoteFeedUpdated, this, [this]() { doUpdateModel(REMOTE_FEED_UPDATED); },
        Qt::QueuedConnection);
    connect(
        channelSettings, &ChannelSettingsManager::channelSettingsUpdated, this, [this]() { doUpdateModel(CHANNEL_SETTINGS_UPDATED); },
        Qt::QueuedConnection);
    connect(
        projects, &ProjectsManager::projectsUpdated, this, [this]() { doUpdateModel(PROJECT_DETECTED); }, Qt::QueuedConnection);
    connect(
        diskSize, &ApplicationManagerDiskSize::diskSizeRecalculated, this, [this]() { doUpdateModel(DISK_SIZE_RECALCULATED); },
        Qt::QueuedConnection);

    m_timer->setInterval(TIMER_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &ApplicationManagerModelSignals::refreshFromTimer);
    m_timer->start();
}

void ApplicationManagerModelSignals::refreshFromTimer()
{
    qInfo() << "Feeds refresh called from Timer";
    if (!Win32Integration::isUnrestrictedConnection()) {
        qInfo() << "The connection is not unrestricted, skipping feed refresh";
        return;
    }
    scheduleApplicationsListRefresh(SCHEDULED_UPDATE);
}

void ApplicationManagerModelSignals::scheduleApplicationsListRefresh(ModelUpdateReason reason)
{
    if (reason != USER_REQUEST && m_clock() < m_lastFullRefresh.addSecs(FULL_REFRESH_INTERVAL_SECONDS)) {
        if (reason == WINDOW_SHOWN || reason == SCHEDULED_UPDATE || reason == BEFORE_DOWNLOAD)
            return;
        doUpdateModel(reason);
        return;
    }
    startFullRefresh(reason);
}

void ApplicationManagerModelSignals::startFullRefresh(ModelUpdateReason reason)
{
    m_lastFullRefresh = m_clock();
    m_runInThread([this, reason]() {
        // A failed fetch still rescans and rebuilds with the feed already held;
        // the fetch logs its failure, and the user who asked is told.
        (void)m_remoteApplications->updateRemoteFeed(false);
        if (reason == USER_REQUEST) {
            const QString problem = m_remoteApplications->lastFetchProblem();
            QMutexLocker locker(&m_problemLock);
            m_userRefreshProblem = problem;
        }
        m_localApplications->updateLocalFeed();
        doUpdateModel(reason);
    });
}

QString ApplicationManagerModelSignals::takeUserRefreshProblem()
{
    QMutexLocker locker(&m_problemLock);
    QString problem;
    problem.swap(m_userRefreshProblem);
    return problem;
}

void ApplicationManagerModelSignals::doUpdateModel(ModelUpdateReason reason)
{
    m_runInThread([this, reason]() {
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        m_controller->updateModel(reason);
        qDebug() << "Model update took" << QDateTime::currentMSecsSinceEpoch() - started << "ms"
                 << ApplicationManagerModelHolderFacade::reasonString(reason);
        emit onModelUpdated(reason);
    });
}

void ApplicationManagerModelSignals::runAfterRemotesUpdated(const std::function<void(std::optional<ApplicationManagerModel>)>& callback)
{
    m_runInThread([this, callback]() {
        const Result<bool> fetched = m_remoteApplications->updateRemoteFeed(true);
        if (!fetched.ok) {
            callback(std::nullopt);
            return;
        }
        if (fetched.value) {
            qInfo() << "Updating model before download action";
            callback(m_controller->updateModel(BEFORE_DOWNLOAD));
            return;
        }
        qInfo() << "Use existing model since remote feed didn't modified";
        callback(m_controller->getModel());
    });
}
