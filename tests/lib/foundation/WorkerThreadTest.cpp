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

    for (int i = 0; i < 2; ++i) {
        WorkerThread::runInThread([&, i] {
            seen[i] = QThread::currentThread();
            release.acquire(); // holds the task until the caller has moved on
            ++done;
        });
    }
    EXPECT_EQ(done.load(), 0); // runInThread returned before either task ended
    release.release(2);
    ASSERT_TRUE(waitUntil([&] { return done.load() == 2; }));

    ASSERT_NE(seen[0], nullptr);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], QThread::currentThread());

    QPointer<QThread> first(static_cast<QThread*>(seen[0]));
    QPointer<QThread> second(static_cast<QThread*>(seen[1]));
    EXPECT_TRUE(waitUntil([&] { return first.isNull() && second.isNull(); }));
}
