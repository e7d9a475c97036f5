#pragma once

#include <QThread>

#include <functional>

// Runs one blocking task on a thread of its own; the thread deletes itself
// (in the creating thread's event loop) once the task returns.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    static void runInThread(const std::function<void()>& task);
    // Tasks started whose thread has not ended and been deleted yet, for
    // programs that wait until their work has ended: what a task deleted
    // later (its progress, say) is gone too once this reaches 0.
    static int runningTasks();

    explicit WorkerThread(const std::function<void()>& task);
    ~WorkerThread() override;

protected:
    void run() override;

private:
    std::function<void()> m_task;
};
