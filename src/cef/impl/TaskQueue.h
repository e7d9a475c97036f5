#pragma once

#include "include/cef_task.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>

#include <functional>
#include <vector>

namespace cefimpl {

// The layer's posted tasks, due at a time. With the external pump the queue
// asks for pump work through the callback with the delay of its earliest
// task; otherwise it runs itself from Qt timers on the main thread.
class TaskQueue : public QObject {
    Q_OBJECT
public:
    explicit TaskQueue(QObject* parent = nullptr);

    void setPumpRequest(std::function<void(int64)> request);
    void post(CefRefPtr<CefTask> task, int64 delayMs);
    // Runs every task that is due now, in due order; tasks posted meanwhile
    // wait for the next call.
    void runDue();
    void clear();

private:
    struct Entry {
        qint64 due;
        quint64 sequence;
        CefRefPtr<CefTask> task;
    };
    void schedule();
    qint64 nextDelayLocked() const;

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    std::vector<Entry> m_entries;
    quint64 m_sequence = 0;
    std::function<void(int64)> m_pumpRequest;
};

} // namespace cefimpl
