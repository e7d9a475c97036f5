/*
 * Writes the progress of one action into a State that it refers to but does not own. Step counts
 * and flags change through atomics, while texts and the retry record change under the state's
 * guard. A retry record set by retryAt() lasts until advance(), reset() or error() clears it.
 */
#include "foundation/ActionProgress.h"

#include <QDebug>
#include <QMutexLocker>

ActionProgress::State::State(
    QMutex* guard, const QString& id, qint64 startTime, const QString& taskName, ProgressType type, bool cancelable)
    : guard(guard)
    , id(id)
    , startTime(startTime)
    , taskName(taskName)
    , type(type)
    , cancelable(cancelable)
{
}

QString ActionProgress::State::getTaskName() const
{
    QMutexLocker lock(guard);
    return taskName;
}

ActionProgress::ActionProgress(State& state)
    : m_state(state)
{
}

// The state stays behind, and this flag is what tells its holder that the handle is gone.
ActionProgress::~ActionProgress() { m_state.finished = true; }

QString ActionProgress::id() const { return m_state.id; }

QString ActionProgress::getTaskName() const { return m_state.getTaskName(); }

bool ActionProgress::isCancelable() const { return m_state.cancelable; }

bool ActionProgress::isCancelled() const { return m_state.cancelled; }

ActionProgress::ProgressType ActionProgress::type() const { return static_cast<ProgressType>(m_state.type.load()); }

void ActionProgress::cancel()
{
    // The flag is set before the signal, so a slot that runs directly already sees isCancelled()
    // as true. Whether the action is cancelable is not checked here.
    m_state.cancelled = true;
    emit cancelled();
}

void ActionProgress::reset(ProgressType type, qint64 total)
{
    QMutexLocker lock(m_state.guard);
    m_state.type = type;
    m_state.current = 0;
    m_state.total = total;
    // clearRetry() relies on the lock already held; QMutex is not recursive, so locking again
    // inside it would deadlock.
    clearRetry();
}

void ActionProgress::update(const QString& taskName, bool cancelable)
{
    qInfo().noquote() << "Progress:" << taskName;
    QMutexLocker lock(m_state.guard);
    m_state.taskName = taskName;
    m_state.cancelable = cancelable;
}

void ActionProgress::totalSteps(qint64 n)
{
    // A total of zero or less is ignored and the previous one stays.
    if (n > 0)
        m_state.total = n;
}

void ActionProgress::advance(qint64 n)
{
    if (n <= 0)
        return;
    if (m_state.retrying.load(std::memory_order_relaxed)) {
        QMutexLocker lock(m_state.guard);
        clearRetry();
    }
    const qint64 now = m_state.current.fetch_add(n) + n;
    const qint64 total = m_state.total;
    // With a total of 100 and 90 steps done, advancing by 20 gives 110, which is set back to 100.
    if (now > total)
        m_state.current = total;
}

void ActionProgress::rewind(qint64 n)
{
    if (n <= 0)
        return;
    qint64 current = m_state.current;
    // A failed exchange reloads current, so the subtraction is repeated on the fresh value. Taking
    // 50 back from 30 gives 0.
    while (!m_state.current.compare_exchange_weak(current, qMax<qint64>(0, current - n))) { }
}

void ActionProgress::error(const QString& text)
{
    QMutexLocker lock(m_state.guard);
    m_state.error = text;
    clearRetry();
}

void ActionProgress::retryAt(int attempt, int attempts, qint64 startsAt, const QString& reason)
{
    QMutexLocker lock(m_state.guard);
    m_state.retryAttempt = attempt;
    m_state.retryAttempts = attempts;
    m_state.retryStartsAt = startsAt;
    m_state.retryReason = reason;
    m_state.retrying = true;
}

void ActionProgress::clearRetry()
{
    m_state.retrying = false;
    m_state.retryAttempt = 0;
    m_state.retryAttempts = 0;
    m_state.retryStartsAt = 0;
    m_state.retryReason.clear();
}

void ActionProgress::onProgressCancelEvent(const QString& id)
{
    // The event may name another action, which this handle must leave alone.
    if (id != m_state.id)
        return;
    m_state.cancelled = true;
    emit cancelled();
}
