/*
 * Reacts to each model rebuild by either starting a run on a worker thread or arming a timer,
 * depending on the reason given. Both paths meet in doAutoUpdate, which tests the connection,
 * prefers the program's own update and otherwise walks the installed tools. The timer path first
 * goes through executeUnderUpToDateModel, and its runs wait for one another on m_runLock. A
 * separate lock, m_timerLock, covers m_timerId, where -1 means that no timer is pending.
 */
#include "manager/AutoUpdateManager.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/Build.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "manager/ApplicationManager.h"
#include "manager/UpdateManager.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelController.h"
#include "model/ApplicationManagerModelSignals.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/InstallItem.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRandomGenerator64>
#include <QTimerEvent>

#include <algorithm>

namespace {

const QString UPDATING = QStringLiteral("Updating\u2026");

// The 64-bit generator's result is cut to its low 32 bits, the width delayFor expects.
quint32 systemRandom() { return QRandomGenerator64::global()->generate(); }

bool anyAutoUpdate(const QList<ApplicationManagerModelLocalEntry>& entries)
{
    return std::any_of(
        entries.begin(), entries.end(), [](const ApplicationManagerModelLocalEntry& entry) { return entry.hasAutoUpdate(); });
}

} // namespace

AutoUpdateManager::AutoUpdateManager(
    UpdateManager* updateManager, SettingsManager* settingsManager, const Tools& tools, const Model& model, Schedule schedule)
    : QObject(nullptr)
    , m_applicationManager(tools.applications)
    , m_progressManager(tools.progress)
    , m_pendingActions(tools.pendingActions)
    , m_modelController(model.controller)
    , m_localApplications(tools.localApplications)
    , m_updateManager(updateManager)
    , m_settingsManager(settingsManager)
    , m_connectionTest(std::move(schedule.connectionAllowed))
    , m_minDelayMs(schedule.minDelayMs)
    , m_maxDelayMs(schedule.maxDelayMs)
    , m_random(schedule.random ? std::move(schedule.random) : RandomSource(&systemRandom))
{
    // The signal source is also the context object, so the lambda runs in that object's thread. It
    // has to be this manager's thread too, because startTimer works only from the thread its
    // object lives in.
    connect(model.changes, &ApplicationManagerModelSignals::onModelUpdated, model.changes,
        [this](ModelUpdateReason reason) { onModelUpdated(reason); });
}

// Scales the random number to the range instead of taking a remainder: random / 2^32 is a fraction
// below 1, so the maximum is never reached. With 1000 and 5000, a random value of 2^31 gives 1000
// + 2000 = 3000, and the largest value gives 4999. An empty or reversed range yields minMs.
int AutoUpdateManager::delayFor(int minMs, int maxMs, quint32 random)
{
    if (maxMs <= minMs)
        return minMs;
    // Widened before subtracting so that the difference cannot overflow an int; the product of two
    // values below 2^32 then still fits in 64 bits.
    const quint64 span = quint64(qint64(maxMs) - qint64(minMs));
    return minMs + int((span * random) >> 32);
}

// The setting and the offer are read afresh on every call, so a change takes effect at the next
// check. Snapshot builds stop at the first condition.
bool AutoUpdateManager::selfUpdateWanted() const
{
    return !Build::isSNAPSHOT && m_updateManager->hasUpdate() && m_settingsManager->getSettings().getAutoUpdateEnabled();
}

void AutoUpdateManager::onModelUpdated(ModelUpdateReason reason)
{
    const bool now = reason == WINDOW_SHOWN || reason == USER_REQUEST;
    if (selfUpdateWanted()) {
        // One timer serves both kinds of update, so there is no need to look at the tools here:
        // the run it starts decides again what to update.
        if (!now) {
            scheduleAutoUpdate(m_minDelayMs, m_maxDelayMs);
            return;
        }
        if (m_connectionTest()) {
            UpdateManager* updateManager = m_updateManager;
            WorkerThread::runInThread([updateManager]() { updateManager->update(true); });
        }
    }
    const QList<ApplicationManagerModelLocalEntry> entries = m_modelController->getModel().getLocalEntries();
    // With no tool on automatic update no timer is armed; a later rebuild brings the question up
    // again.
    if (entries.isEmpty() || !anyAutoUpdate(entries))
        return;
    if (!now) {
        scheduleAutoUpdate(m_minDelayMs, m_maxDelayMs);
        return;
    }
    WorkerThread::runInThread([this]() {
        ActionProgress* progress = m_progressManager->createProgress(UPDATING, ActionProgress::NORMAL, true);
        // This worker has no event loop: the manager's thread delivers the
        // progress's cancellation and its deletion.
        progress->moveToThread(thread());
        // Only fills the parameter; the tools are read through m_modelController.
        ApplicationManagerModel unused;
        doAutoUpdate(unused, progress);
        progress->deleteLater();
    });
}

void AutoUpdateManager::scheduleAutoUpdate(int minMs, int maxMs)
{
    QMutexLocker locker(&m_timerLock);
    // A pending timer keeps its original delay, so frequent rebuilds cannot keep pushing the run
    // back.
    if (m_timerId != -1) {
        qInfo() << "Autoupdate is already scheduled";
        return;
    }
    const int delay = delayFor(minMs, maxMs, m_random());
    // For example, 90500 ms is logged as 1m 30s; the leftover milliseconds are dropped.
    qInfo().noquote() << QStringLiteral("Scheduling auto update in %1m %2s").arg(delay / 60000).arg((delay % 60000) / 1000);
    m_timerId = startTimer(delay, Qt::CoarseTimer);
}

void AutoUpdateManager::timerEvent(QTimerEvent* event)
{
    m_applicationManager->executeUnderUpToDateModel(
        UPDATING,
        [this](ApplicationManagerModel& model, ActionProgress* progress) {
            // Trying first serves only to log the wait. Locking and unlocking both happen inside
            // this callback, and so on one thread, as QMutex requires.
            if (!m_runLock.tryLock()) {
                qInfo() << "Waiting for the automatic update that is still running";
                m_runLock.lock();
            }
            doAutoUpdate(model, progress);
            m_runLock.unlock();
        },
        [](const Result<void>&, ActionProgress*) {});
    // Qt timers repeat until killed, so this makes the timer fire once. The id is cleared only
    // afterwards, which means that scheduling attempts made before executeUnderUpToDateModel
    // returns are still turned away.
    killTimer(event->timerId());
    QMutexLocker locker(&m_timerLock);
    m_timerId = -1;
}

void AutoUpdateManager::doAutoUpdate(ApplicationManagerModel& model, ActionProgress* progress)
{
    Q_UNUSED(model)
    if (!m_connectionTest()) {
        qInfo() << "The connection is not unrestricted, skipping tools autoupdate";
        return;
    }
    // Asked again at run time because the offer or the setting may have changed during the delay.
    // The tools are left for a later run.
    if (selfUpdateWanted()) {
        m_updateManager->update(true);
        return;
    }
    updateTools(progress);
}

void AutoUpdateManager::updateTools(ActionProgress* progress)
{
    for (const ApplicationManagerModelLocalEntry& entry : m_modelController->getModel().getLocalEntries()) {
        if (!entry.hasAutoUpdate())
            continue;
        // Asking for the update item can itself allocate a channel, so every exit below that does
        // not start the update has to call releaseAllocated.
        const std::optional<InstallItem> update = entry.getDefaultUpdateItem(false, m_localApplications);
        if (!update.has_value())
            continue;
        const LocalFeedItem item = entry.getLocalItem();
        const QString nameAndVersion = item.getFeedItem().getPresentableFullNameAndVersion();
        qInfo().noquote() << "Autoupdating " + nameAndVersion + " from " + entry.getChannelId();
        // A channel the update had to allocate is given back when the update does not run.
        const auto releaseAllocated = [&]() {
            // An update that stays in the tool's own channel allocated nothing, and releasing that
            // channel would hit the installed tool.
            if (update->getChannel() != item.getChannel())
                m_localApplications->releaseChannel(update->getChannel());
        };
        if (m_pendingActions->isUnderProgress(item).has_value()) {
            releaseAllocated();
            continue;
        }
        // Another action can claim the tool between the check above and this call, so the result
        // is tested as well. Failure here ends the whole loop, whereas a tool already in progress
        // is merely skipped.
        if (!m_pendingActions->subscribe(item, progress).has_value()) {
            qCritical().noquote() << "Failed to apply autoupdate for " + nameAndVersion + ". "
                    + "Another action is running for the same channel and application.";
            releaseAllocated();
            return;
        }
        m_applicationManager->updateApplication(entry, *update, progress, true);
    }
}
