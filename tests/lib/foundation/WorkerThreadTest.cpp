#include "foundation/WorkerThread.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QSemaphore>

#include <atomic>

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
