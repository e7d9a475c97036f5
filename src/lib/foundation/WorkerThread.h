#pragma once

#include <QSemaphore>
#include <QThread>

#include <functional>

// Runs each blocking task on a thread of its own, at most MAX_THREADS at
// once: the tasks of a burst beyond that wait, in the order they came, and a
// thread whose task returned takes the next waiting one. A thread ends once
// no task waits and deletes itself in the main thread's event loop.
//
// The system may refuse a thread. A task handed over then waits for a thread
// that runs already, or, when none does, for another try at starting one a
// second later (in the application's event loop); it is never dropped.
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

    ~WorkerThread() override;

protected:
    void run() override;

private:
    explicit WorkerThread(std::function<void()> first);

    // Starts a thread for a slot already counted as taken, which runs first
    // (when given) and then the waiting tasks.
    static void startThread(std::function<void()> first);
    // After the system refused a thread while none ran: starts threads for
    // the waiting tasks again once the application's loop comes back to it.
    static void tryAgainLater();
    static void startForWaitingTasks();

    std::function<void()> m_first;
    // Released once the thread's deletion is arranged: before, it must not
    // end, since its end deletes it.
    QSemaphore m_mayRun;
    // How many tasks this thread ran. Each finished task goes to the thread
    // object (which lives on the main thread) in an event, so that what it
    // holds goes on the main thread as it would with a thread of its own, at
    // the latest with the thread object. Only this thread writes it, and the
    // deletion waits for its end.
    int m_tasksRun = 0;
};
