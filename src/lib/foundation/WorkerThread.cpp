#include "foundation/WorkerThread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <deque>
#include <unordered_set>

namespace {

std::atomic<int> running { 0 };

// Every worker thread that has not deleted itself yet: the threads' owner
// until then, also for the ones a quitting program leaves behind. Never
// destroyed, so that it outlives the static destructors at exit.
struct LiveThreads {
    QMutex mutex;
    std::unordered_set<WorkerThread*> threads;
};

LiveThreads& liveThreads()
{
    static auto* live = new LiveThreads();
    return *live;
}

// The threads running a task and the tasks waiting for one of them to
// return; never destroyed, like the live threads.
struct TaskSlots {
    QMutex mutex;
    int taken = 0;
    std::deque<std::function<void()>> waiting;
};

TaskSlots& taskSlots()
{
    static auto* taskSlots = new TaskSlots();
    return *taskSlots;
}

} // namespace

int WorkerThread::runningTasks() { return running.load(); }

void WorkerThread::runInThread(const std::function<void()>& task)
{
    ++running;
    {
        QMutexLocker lock(&taskSlots().mutex);
        if (taskSlots().taken == MAX_THREADS) {
            taskSlots().waiting.push_back(task);
            return;
        }
        ++taskSlots().taken;
    }
    startThread(task);
}

void WorkerThread::startThread(const std::function<void()>& task)
{
    auto* thread = new WorkerThread(task);
    // The thread object deletes itself through the main thread's loop, also
    // when a worker starts it: that worker has no loop and may be gone by then.
    if (const QCoreApplication* application = QCoreApplication::instance(); application && thread->thread() != application->thread())
        thread->moveToThread(application->thread());
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void WorkerThread::startNextWaiting()
{
    std::function<void()> next;
    {
        QMutexLocker lock(&taskSlots().mutex);
        if (taskSlots().waiting.empty()) {
            --taskSlots().taken;
            return;
        }
        next = std::move(taskSlots().waiting.front());
        taskSlots().waiting.pop_front();
    }
    startThread(next);
}

WorkerThread::WorkerThread(const std::function<void()>& task)
    : QThread(nullptr)
    , m_task(task)
{
    QMutexLocker lock(&liveThreads().mutex);
    liveThreads().threads.insert(this);
}

WorkerThread::~WorkerThread()
{
    // The deferred deletion can arrive while the thread is still inside its
    // end, just after its finished signal; QThread's own destructor waits for
    // that moment too, but this wait is the one that orders the end before
    // the memory goes for tools that cannot see into Qt.
    wait();
    {
        QMutexLocker lock(&liveThreads().mutex);
        liveThreads().threads.erase(this);
    }
    // Only now: the thread's end deletes what the task deleted later, after
    // the task returned.
    --running;
}

void WorkerThread::run()
{
    m_task();
    // Only this thread's end is left, which needs no slot: the next waiting
    // task takes it now, whether or not the main loop runs.
    startNextWaiting();
}
