#include "foundation/WorkerThread.h"

#include "foundation/ThreadStarter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <atomic>
#include <deque>
#include <unordered_set>
#include <utility>

namespace {

// The pause before another try at a thread after the system refused one
// while no task ran.
constexpr int RETRY_MS = 1000;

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

// The threads taking tasks and the tasks waiting for one of them; never
// destroyed, like the live threads.
struct TaskSlots {
    QMutex mutex;
    int taken = 0;
    std::deque<std::function<void()>> waiting;
    bool retryPending = false;
};

TaskSlots& taskSlots()
{
    static auto* taskSlots = new TaskSlots();
    return *taskSlots;
}

// Takes a finished task to its thread object, on the main thread, whose
// event loop deletes the event, and the task with it, after delivering it
// (or the object's deletion does). The event alone holds the task from its
// posting on, so the task never ends on the worker.
class FinishedTask : public QEvent {
public:
    explicit FinishedTask(std::function<void()> task)
        : QEvent(type())
        , m_task(std::move(task))
    {
    }

private:
    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    std::function<void()> m_task;
};

} // namespace

int WorkerThread::runningTasks() { return running.load(); }

void WorkerThread::runInThread(const std::function<void()>& task)
{
    ++running;
    bool ownThread = false;
    {
        QMutexLocker lock(&taskSlots().mutex);
        if (taskSlots().taken == MAX_THREADS) {
            taskSlots().waiting.push_back(task);
            return;
        }
        ++taskSlots().taken;
        // Tasks that a refused thread left waiting came first: the new
        // thread takes them in their order, this one behind them.
        ownThread = taskSlots().waiting.empty();
        if (!ownThread)
            taskSlots().waiting.push_back(task);
    }
    startThread(ownThread ? task : std::function<void()>());
}

void WorkerThread::startThread(std::function<void()> first)
{
    auto* thread = new WorkerThread(first);
    // The thread object deletes itself through the main thread's loop, also
    // when a worker starts it: that worker has no loop and may be gone by then.
    if (const QCoreApplication* application = QCoreApplication::instance(); application && thread->thread() != application->thread())
        thread->moveToThread(application->thread());
    if (ThreadStarter::start(*thread)) {
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->m_mayRun.release();
        return;
    }
    delete thread;
    bool noneRuns = false;
    {
        QMutexLocker lock(&taskSlots().mutex);
        --taskSlots().taken;
        // It came before every task that waits now.
        if (first)
            taskSlots().waiting.push_front(std::move(first));
        // A thread that was to take a waiting task may find that another took it.
        if (taskSlots().waiting.empty())
            return;
        noneRuns = taskSlots().taken == 0;
    }
    if (!noneRuns) {
        qWarning() << "The system gave no thread for a task: it waits for a running task's thread";
        return;
    }
    qWarning() << "The system gave no thread for a task, and none runs: trying again in" << RETRY_MS << "ms";
    tryAgainLater();
}

void WorkerThread::tryAgainLater()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    {
        QMutexLocker lock(&taskSlots().mutex);
        if (taskSlots().retryPending)
            return;
        taskSlots().retryPending = true;
    }
    // A timer starts on its object's own thread.
    QMetaObject::invokeMethod(
        application, [application] { QTimer::singleShot(RETRY_MS, application, &WorkerThread::startForWaitingTasks); },
        Qt::QueuedConnection);
}

void WorkerThread::startForWaitingTasks()
{
    int threads = 0;
    {
        QMutexLocker lock(&taskSlots().mutex);
        taskSlots().retryPending = false;
        threads = qMin(int(taskSlots().waiting.size()), MAX_THREADS - taskSlots().taken);
        taskSlots().taken += threads;
    }
    for (int i = 0; i < threads; ++i)
        startThread({});
}

WorkerThread::WorkerThread(std::function<void()> first)
    : QThread(nullptr)
    , m_first(std::move(first))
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
    // Only now: the thread's end deletes what its last task deleted later.
    running -= m_tasksRun;
}

void WorkerThread::run()
{
    m_mayRun.acquire();
    std::function<void()> task = std::move(m_first);
    for (;;) {
        if (!task) {
            QMutexLocker lock(&taskSlots().mutex);
            if (taskSlots().waiting.empty()) {
                --taskSlots().taken;
                return;
            }
            task = std::move(taskSlots().waiting.front());
            taskSlots().waiting.pop_front();
        }
        task();
        ++m_tasksRun;
        // What the task deleted later goes with it, as at a thread's end: an
        // action's progress holds its tool's pending-action key until then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A long queue does not pile up what every task it ran holds.
        QCoreApplication::postEvent(this, new FinishedTask(std::move(task)));
        task = nullptr;
    }
}
