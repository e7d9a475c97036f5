#pragma once

#include <QThread>

#include <functional>

// Runs one blocking task on a thread of its own; the thread deletes itself
// (in the creating thread's event loop) once the task returns.
class WorkerThread : public QThread {
    Q_OBJECT
public:
    static void runInThread(const std::function<void()>& task);
    // Tasks started and not yet returned, for programs that wait until their
    // work has ended.
    static int runningTasks();

    explicit WorkerThread(const std::function<void()>& task);
    ~WorkerThread() override;

protected:
    void run() override;

private:
    std::function<void()> m_task;
};
