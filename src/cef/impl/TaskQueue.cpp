/*
 * Keeps delayed tasks in an unsorted list guarded by a mutex, so they can be posted from any
 * thread. Posting works out the delay to the earliest task and either hands it to the pump
 * callback or starts a timer; runDue then takes out what is due, sorts it and executes it.
 */
#include "impl/TaskQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace cefimpl {

TaskQueue::TaskQueue(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
}

void TaskQueue::setPumpRequest(std::function<void(int64)> request)
{
    QMutexLocker lock(&m_mutex);
    m_pumpRequest = std::move(request);
}

void TaskQueue::post(CefRefPtr<CefTask> task, int64 delayMs)
{
    if (!task)
        return;
    {
        QMutexLocker lock(&m_mutex);
        // A negative delay counts as 0. The sequence number keeps posting order among tasks due in
        // the same millisecond.
        m_entries.push_back({ m_clock.elapsed() + std::max<int64>(0, delayMs), m_sequence++, task });
    }
    schedule();
}

// The caller must hold the mutex. Returns -1 for an empty queue and 0 for an overdue task: due at
// 500 with the clock at 620 gives 0, not -120.
qint64 TaskQueue::nextDelayLocked() const
{
    qint64 earliest = -1;
    for (const Entry& e : m_entries)
        if (earliest < 0 || e.due < earliest)
            earliest = e.due;
    return earliest < 0 ? -1 : std::max<qint64>(0, earliest - m_clock.elapsed());
}

void TaskQueue::schedule()
{
    std::function<void(int64)> request;
    qint64 delay;
    {
        QMutexLocker lock(&m_mutex);
        delay = nextDelayLocked();
        // Copied so that the callback runs without the lock and may itself call into the queue.
        request = m_pumpRequest;
    }
    if (delay < 0)
        return;
    if (request) {
        request(delay);
        return;
    }
    // Without the external pump the queue runs itself on the main thread.
    QMetaObject::invokeMethod(
        this, [this, delay] { QTimer::singleShot(static_cast<int>(delay), Qt::PreciseTimer, this, &TaskQueue::runDue); },
        Qt::QueuedConnection);
}

void TaskQueue::runDue()
{
    std::vector<Entry> due;
    {
        QMutexLocker lock(&m_mutex);
        // The idle pump asks many times for each task there is: with nothing
        // posted it costs a lock and nothing else.
        if (m_entries.empty())
            return;
        const qint64 now = m_clock.elapsed();
        // Tasks still to come move to the front and the due ones form the tail: at 100, dues of
        // 50, 200 and 100 leave 200 queued and take 50 and 100.
        auto split = std::stable_partition(m_entries.begin(), m_entries.end(), [now](const Entry& e) { return e.due > now; });
        due.assign(split, m_entries.end());
        m_entries.erase(split, m_entries.end());
    }
    std::sort(
        due.begin(), due.end(), [](const Entry& a, const Entry& b) { return a.due != b.due ? a.due < b.due : a.sequence < b.sequence; });
    // Executed without the lock, because a task may post another one.
    for (Entry& e : due)
        e.task->Execute();
    bool pending;
    {
        QMutexLocker lock(&m_mutex);
        pending = !m_entries.empty();
    }
    if (pending && !due.empty())
        schedule();
}

void TaskQueue::clear()
{
    // Declared before the lock, so it is destroyed after the unlock; a task's destructor can then
    // use the queue.
    std::vector<Entry> dropped;
    QMutexLocker lock(&m_mutex);
    dropped.swap(m_entries);
}

} // namespace cefimpl
