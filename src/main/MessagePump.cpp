/*
 * Schedules passes of one work callback on Qt timers: requested passes, a short burst after them
 * and a repeating heartbeat. Immediate and delayed requests both run a pass and then refill the
 * burst counter, which timerEvent counts down until it stops the timer. A heartbeat pass starts no
 * burst. One mutex covers requests and shutdown, the other the start and stop of the burst timer.
 */
#include "MessagePump.h"

#include "foundation/OS.h"

#include <QDebug>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <limits>

MessagePump::MessagePump(std::function<void()> work, std::function<bool()> burstAllowed, QObject* parent, std::function<bool()> windowShown)
    : QObject(parent)
    , m_work(std::move(work))
    , m_burstAllowed(std::move(burstAllowed))
    , m_windowShown(std::move(windowShown))
    , m_pumpTimer(new QTimer(this))
    , m_shownTimer(new QTimer(this))
{
    m_pumpTimer->setSingleShot(true);
    m_pumpTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pumpTimer, &QTimer::timeout, this, &MessagePump::runDelayedRequest);
    m_shownTimer->setTimerType(Qt::PreciseTimer);
    connect(m_shownTimer, &QTimer::timeout, this, &MessagePump::runHeartbeat);
}

void MessagePump::request(qint64 delayMs)
{
    // An immediate request runs its work under this lock, and the mutex is not recursive, so the
    // work must not call request directly.
    QMutexLocker lock(&m_pumpMutex);
    if (m_pumpTimer->isActive())
        m_pumpTimer->stop();
    if (delayMs > 0) {
        m_pumpTimer->start(static_cast<int>(qMin<qint64>(delayMs, std::numeric_limits<int>::max())));
        return;
    }
    m_work();
    if (m_burstAllowed())
        armIdleBurst();
}

void MessagePump::runDelayedRequest()
{
    m_work();
    if (m_burstAllowed())
        armIdleBurst();
}

void MessagePump::runHeartbeat()
{
    if (m_windowShown && !m_windowShown()) {
        m_shownTimer->stop();
        return;
    }
    m_work();
}

int MessagePump::idleTicks() { return OS::isWindows ? WINDOWS_IDLE_TICKS : IDLE_TICKS; }

void MessagePump::armIdleBurst()
{
    QMutexLocker lock(&m_idleMutex);
    // A running burst timer is kept and only its counter refilled, so that close requests prolong
    // one burst.
    if (m_idleTicks.loadAcquire() <= 0 && m_timerId == 0)
        m_timerId = startTimer(IDLE_INTERVAL_MS, Qt::PreciseTimer);
    m_idleTicks.storeRelease(idleTicks());
}

void MessagePump::timerEvent(QTimerEvent* event)
{
    m_work();
    // The fetch returns the value before the decrement: from 10, the tenth event reads 1, gets 0
    // and goes on.
    if (m_idleTicks.fetchAndAddOrdered(-1) - 1 > 0)
        return;
    QMutexLocker lock(&m_idleMutex);
    // A burst armed before the lock was taken has refilled the counter, and the timer must keep
    // running for it.
    if (m_idleTicks.loadAcquire() > 0)
        return;
    killTimer(event->timerId());
    if (m_timerId != event->timerId()) {
        if (m_timerId != 0)
            killTimer(m_timerId);
        qCritical() << "Two different timer ids: event" << event->timerId() << "vs myTimerId" << m_timerId;
    }
    m_timerId = 0;
    m_idleTicks.storeRelease(0);
}

void MessagePump::startHeartbeat() { m_shownTimer->start(SHOWN_INTERVAL_MS); }

void MessagePump::stopHeartbeat() { m_shownTimer->stop(); }

bool MessagePump::isDelayedRequestPending() const { return m_pumpTimer->isActive(); }

bool MessagePump::isHeartbeatActive() const { return m_shownTimer->isActive(); }

int MessagePump::shutDown(const std::function<void()>& beforePasses, const std::function<bool()>& done)
{
    QMutexLocker lock(&m_pumpMutex);
    m_pumpTimer->stop();
    m_shownTimer->stop();
    {
        QMutexLocker idleLock(&m_idleMutex);
        if (m_timerId != 0)
            killTimer(m_timerId);
        m_timerId = 0;
        m_idleTicks.storeRelease(0);
    }
    if (beforePasses)
        beforePasses();
    if (!done)
        return 0;
    int passes = 0;
    while (passes < SHUTDOWN_PASSES) {
        m_work();
        QThread::msleep(SHUTDOWN_PASS_MS);
        ++passes;
        // Asked only after a pass, so at least one pass runs even when the end is already reached.
        if (done())
            break;
    }
    return passes;
}
