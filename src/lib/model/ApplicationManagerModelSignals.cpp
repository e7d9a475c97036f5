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
    // Each change is counted on the announcing thread, at once, and rebuilt
    // on a worker of its own, queued, as the sources emit on any thread.
    const auto rebuildOn = [this](const auto* source, auto signal, ModelUpdateReason reason) {
        connect(
            source, signal, this, [this]() { ++m_inputChanges; }, Qt::DirectConnection);
        connect(
            source, signal, this, [this, reason]() { doUpdateModel(reason); }, Qt::QueuedConnection);
    };
    rebuildOn(localApplications, &LocalApplications::onLocalFeedUpdated, LOCAL_FEED_UPDATED);
    rebuildOn(channelSettings, &ChannelSettingsManager::channelSettingsUpdated, CHANNEL_SETTINGS_UPDATED);
    rebuildOn(projects, &ProjectsManager::projectsUpdated, PROJECT_DETECTED);
    rebuildOn(diskSize, &ApplicationManagerDiskSize::diskSizeRecalculated, DISK_SIZE_RECALCULATED);
    // A feed change is mostly a refresh's own: that refresh rebuilds for it,
    // and so does any rebuild that reads its inputs after it.
    connect(
        remoteApplications, &RemoteApplications::onRemoteFeedUpdated, this,
        [this]() {
            const quint64 change = ++m_inputChanges;
            QMetaObject::invokeMethod(
                this,
                [this, change]() {
                    if (m_refreshesBeforeRebuild.load() == 0 && m_readChanges.load() < change)
                        doUpdateModel(REMOTE_FEED_UPDATED);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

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

namespace {

// The reasons of the requests that only exist to check the feeds: nothing
// else of the model's inputs changed with them.
bool onlyChecksFeeds(ModelUpdateReason reason)
{
    return reason == USER_REQUEST || reason == WINDOW_SHOWN || reason == SCHEDULED_UPDATE || reason == BEFORE_DOWNLOAD;
}

} // namespace

void ApplicationManagerModelSignals::startFullRefresh(ModelUpdateReason reason)
{
    m_lastFullRefresh = m_clock();
    ++m_refreshesBeforeRebuild;
    m_runInThread([this, reason]() {
        // A failed fetch still rescans and rebuilds with the feed already held;
        // the fetch logs its failure, and the user who asked is told.
        const Result<bool> fetched = m_remoteApplications->updateRemoteFeed(false);
        if (fetched.ok && fetched.value)
            noteInputChange();
        if (reason == USER_REQUEST) {
            const QString problem = m_remoteApplications->lastFetchProblem();
            QMutexLocker locker(&m_problemLock);
            m_userRefreshProblem = problem;
        }
        m_localApplications->updateLocalFeed();
        // A model of what is counted now is stored, or about to be built:
        // a feed change counted up to here is left to it, a later one
        // rebuilds for itself.
        const quint64 changes = m_inputChanges.load();
        noteReadChanges(changes);
        --m_refreshesBeforeRebuild;
        if (onlyChecksFeeds(reason) && unchangedSince(changes)) {
            qInfo() << "Model unchanged since the last rebuild:" << ApplicationManagerModelHolderFacade::reasonString(reason);
            emit onModelUpdated(reason);
            return;
        }
        doUpdateModel(reason);
    });
}

bool ApplicationManagerModelSignals::unchangedSince(quint64 changes)
{
    QMutexLocker locker(&m_builtLock);
    if (!m_builtChanges.has_value() || *m_builtChanges != changes)
        return false;
    return !m_builtExpiry.isValid() || m_clock() < m_builtExpiry;
}

bool ApplicationManagerModelSignals::builtFromEveryChange()
{
    const quint64 changes = m_inputChanges.load();
    QMutexLocker locker(&m_builtLock);
    return m_builtChanges.value_or(0) >= changes;
}

void ApplicationManagerModelSignals::noteReadChanges(quint64 changes)
{
    quint64 read = m_readChanges.load();
    while (read < changes && !m_readChanges.compare_exchange_weak(read, changes)) { }
}

ApplicationManagerModel ApplicationManagerModelSignals::rebuild(ModelUpdateReason reason)
{
    const quint64 changes = m_inputChanges.load();
    noteReadChanges(changes);
    ApplicationManagerModel current = m_controller->updateModel(reason);
    QMutexLocker locker(&m_builtLock);
    // Of overlapping rebuilds the one that read its inputs last stays.
    if (!m_builtChanges.has_value() || *m_builtChanges <= changes) {
        m_builtChanges = changes;
        m_builtExpiry = current.firstExpiry();
    }
    return current;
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
        rebuild(reason);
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
        // This fetch may find the feed unchanged right after another one
        // stored it, before that one's rebuild has run.
        if (fetched.value || !builtFromEveryChange()) {
            qInfo() << "Updating model before download action";
            callback(rebuild(BEFORE_DOWNLOAD));
            return;
        }
        qInfo() << "Use existing model since remote feed didn't modified";
        callback(m_controller->getModel());
    });
}
