#pragma once

#include <QThread>

#include <functional>

// Runs one blocking task on a thread of its own; the thread deletes itself
// (in the creating thread's event loop) once the task returns. At most
// MAX_THREADS tasks run at once: the tasks of a burst beyond that wait, in
// the order they came, for a running one to return.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    static constexpr int MAX_THREADS = 32;

    static void runInThread(const std::function<void()>& task);
    // Tasks handed over whose thread has not ended and been deleted yet,
    // waiting ones included, for programs that wait until their work has
    // ended: what a task deleted later (its progress, say) is gone too once
    // this reaches 0.
    static int runningTasks();

    explicit WorkerThread(const std::function<void()>& task);
    ~WorkerThread() override;

protected:
    void run() override;

private:
    static void startThread(const std::function<void()>& task);
    // Hands this thread's slot to the oldest waiting task, or frees it.
    static void startNextWaiting();

    std::function<void()> m_task;
};
