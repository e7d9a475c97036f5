#include "foundation/WorkerThread.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QSemaphore>

#include <atomic>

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
