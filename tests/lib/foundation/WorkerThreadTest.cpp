#include "foundation/WorkerThread.h"

#include "support/MessageRecorder.h"
#include "support/RefusedThreads.h"
#include "support/TestSupport.h"
#include "support/UserProcessLimit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QSemaphore>

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <atomic>
#include <memory>

namespace {

// The threads of this process, as the system counts them.
int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

// Hands over the bound's worth of tasks that wait for each other, and tells
// whether all of them ran at once, each on a thread of its own.
bool wholeBoundRunsAtOnce()
{
    QSemaphore gate;
    std::atomic<int> inTask { 0 };
    for (int i = 0; i < WorkerThread::MAX_THREADS; ++i) {
        WorkerThread::runInThread([&] {
            ++inTask;
            gate.acquire();
            --inTask;
        });
    }
    const bool atOnce = waitUntil([&] { return inTask.load() == WorkerThread::MAX_THREADS; });
    gate.release(WorkerThread::MAX_THREADS);
    return waitUntil([] { return WorkerThread::runningTasks() == 0; }) && atOnce;
}

// The threads that ran the tasks handed over by a test. A task waits at the
// gate, so that the threads that run the first ones are still there when the
// test has handed all over.
struct TaskThreads {
    QMutex mutex;
    QSet<QThread*> threads;
    QSemaphore gate;
    std::atomic<int> done { 0 };

    std::function<void()> task()
    {
        return [this] {
            {
                QMutexLocker lock(&mutex);
                threads.insert(QThread::currentThread());
            }
            gate.acquire();
            ++done;
        };
    }

    int threadCount()
    {
        QMutexLocker lock(&mutex);
        return threads.size();
    }
};

} // namespace

TEST(WorkerThread, RunsTasksOnTheirOwnThreadsAndCleansUp)
{
    QSemaphore release;
    std::atomic<int> done { 0 };
    QThread* seen[2] = { nullptr, nullptr };
    // Taken while each thread is alive: the objects may be gone once the loop runs.
    QPointer<QThread> watched[2];

    for (int i = 0; i < 2; ++i) {
        WorkerThread::runInThread([&, i] {
            seen[i] = QThread::currentThread();
            watched[i] = QThread::currentThread();
            release.acquire(); // holds the task until the caller has moved on
            ++done;
        });
    }
    EXPECT_EQ(done.load(), 0); // runInThread returned before either task ended
    release.release(2);
    while (done.load() != 2)
        QThread::msleep(1); // no event processing yet: both thread objects still exist

    ASSERT_NE(seen[0], nullptr);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], QThread::currentThread());
    EXPECT_TRUE(waitUntil([&] { return watched[0].isNull() && watched[1].isNull(); }));
}

// A thread that takes one waiting task after another lets go of each as it
// finishes: what a task holds goes, on the main thread, while the thread
// still has more to run.
TEST(WorkerThread, AThreadLetsGoOfEachFinishedTaskWhileItRunsMore)
{
    QSemaphore blockers;
    QSemaphore lastTask;
    std::atomic<int> started { 0 };
    for (int i = 0; i < WorkerThread::MAX_THREADS; ++i) {
        WorkerThread::runInThread([&] {
            ++started;
            blockers.acquire();
        });
    }
    ASSERT_TRUE(waitUntil([&] { return started.load() == WorkerThread::MAX_THREADS; }));

    // Each waiting task holds a token; the last one keeps its thread busy.
    constexpr int held = 50;
    std::atomic<int> released { 0 };
    std::atomic<bool> releasedOnMainThread { true };
    QThread* const mainThread = QThread::currentThread();
    for (int i = 0; i < held; ++i) {
        const std::shared_ptr<void> token(nullptr, [&](void*) {
            if (QThread::currentThread() != mainThread)
                releasedOnMainThread = false;
            ++released;
        });
        WorkerThread::runInThread([token] { (void)token; });
    }
    WorkerThread::runInThread([&] { lastTask.acquire(); });
    // One thread alone runs the waiting tasks.
    blockers.release(1);

    EXPECT_TRUE(waitUntil([&] { return released.load() == held; }));
    EXPECT_TRUE(releasedOnMainThread.load());
    lastTask.release(1);
    blockers.release(WorkerThread::MAX_THREADS - 1);
    EXPECT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
}

TEST(WorkerThread, ABurstStartsAtMostTheBoundOfThreadsAndRunsEveryTaskInTheEnd)
{
    ASSERT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
    const int burst = 3 * WorkerThread::MAX_THREADS;
    QSemaphore gate;
    std::atomic<int> inTask { 0 };
    std::atomic<int> peak { 0 };
    std::atomic<int> done { 0 };
    const int before = processThreads();
    ASSERT_GT(before, 0);

    for (int i = 0; i < burst; ++i) {
        WorkerThread::runInThread([&] {
            const int now = ++inTask;
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) { }
            gate.acquire();
            --inTask;
            ++done;
        });
    }
    // Each thread exists once its start returns: the rest of the burst waits without one.
    EXPECT_LE(processThreads() - before, WorkerThread::MAX_THREADS);
    EXPECT_EQ(WorkerThread::runningTasks(), burst);
    EXPECT_TRUE(waitUntil([&] { return inTask.load() == WorkerThread::MAX_THREADS; }));

    gate.release(burst);
    EXPECT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
    EXPECT_EQ(done.load(), burst);
    EXPECT_EQ(peak.load(), WorkerThread::MAX_THREADS);
}

TEST(WorkerThread, ATaskWhoseThreadTheSystemRefusesRunsLaterAndTheWholeBoundServesAfterwards)
{
    ASSERT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
    // Threads the system gives before it refuses: none, so that every task
    // waits for another try, or some, which then run every task.
    for (const int allowed : { 0, 1, 4 }) {
        SCOPED_TRACE(allowed);
        const int burst = 40;
        TaskThreads ran;
        RefusedThreads refusal(allowed);
        for (int i = 0; i < burst; ++i)
            WorkerThread::runInThread(ran.task());
        EXPECT_GT(refusal.refused(), 0);
        ran.gate.release(burst);
        if (allowed > 0) {
            EXPECT_TRUE(waitUntil([&] { return ran.done.load() == burst; }));
            EXPECT_LE(ran.threadCount(), allowed);
        } else {
            // Nothing runs while the system gives no thread; nothing is lost.
            QCoreApplication::processEvents();
            EXPECT_EQ(ran.done.load(), 0);
            EXPECT_EQ(WorkerThread::runningTasks(), burst);
        }
        refusal.lift();
        EXPECT_TRUE(waitUntil([&] { return ran.done.load() == burst && WorkerThread::runningTasks() == 0; }));
        EXPECT_TRUE(wholeBoundRunsAtOnce());
    }
}

TEST(WorkerThread, ABurstAtTheUsersProcessLimitRunsWholeOnceThreadsComeBackAndLeavesTheBoundWhole)
{
    ASSERT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
    const int burst = 40;
    std::atomic<int> done { 0 };
    MessageRecorder messages;
    {
        UserProcessLimit limit;
        if (!limit.isEffective())
            GTEST_SKIP() << "Only the superuser can act as another user at the process limit";
        for (int i = 0; i < burst; ++i)
            WorkerThread::runInThread([&] { ++done; });
        EXPECT_EQ(done.load(), 0);
        EXPECT_EQ(WorkerThread::runningTasks(), burst);
    }
    EXPECT_FALSE(messages.messages(QtWarningMsg).filter(QStringLiteral("The system gave no thread for a task")).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return done.load() == burst && WorkerThread::runningTasks() == 0; }));
    EXPECT_TRUE(wholeBoundRunsAtOnce());
}
