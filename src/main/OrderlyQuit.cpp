#include "OrderlyQuit.h"

#include "account/StatisticsManager.h"
#include "foundation/ProgressManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
// Leaves the engine's shutdown time within the session manager's patience
// (a few seconds between its SIGTERM and its SIGKILL).
constexpr int CLEAN_UP_LIMIT_MS = 3000;
constexpr int POLL_MS = 50;
} // namespace

OrderlyQuit::OrderlyQuit(ProgressManager* progress, StatisticsManager* statistics, QObject* parent)
    : QObject(parent)
    , m_progress(progress)
    , m_statistics(statistics)
{
}

void OrderlyQuit::finishWork()
{
    // The background fetches are stopped too, but not waited for.
    const QStringList running = m_progress->runningVisibleActions();
    m_progress->cancelProgress(ProgressManager::KILL_ALL);
    if (!running.isEmpty()) {
        qInfo() << "Cancelling running actions before quitting:" << running;
        waitForActionsToEnd();
    }
    m_statistics->forcedDumpHVAnalytics(false);
}

void OrderlyQuit::waitForActionsToEnd()
{
    // The cancelled actions end on their worker threads, which may still
    // need the main thread's events to get there.
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_progress->runningVisibleActions().isEmpty() || elapsed.hasExpired(CLEAN_UP_LIMIT_MS))
            loop.quit();
    });
    poll.start(POLL_MS);
    loop.exec();
    const QStringList running = m_progress->runningVisibleActions();
    if (!running.isEmpty())
        qWarning() << "Actions still running after" << CLEAN_UP_LIMIT_MS << "ms; quitting without them:" << running;
    else
        qInfo() << "Running actions ended";
}
