/*
 * Checks that CompanionThread runs a function on a thread other than its owner's, that a refused
 * start leaves it unstarted and fit for another try, and that both join and the destructor wait
 * for the work.
 */
#include "foundation/CompanionThread.h"

#include "support/RefusedThreads.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

TEST(CompanionThread, RunsTheWorkBesideTheOwnerOrSaysThatItCannot)
{
    std::atomic<int> runs { 0 };
    std::atomic<QThread*> ranOn { nullptr };
    const auto work = [&] {
        ranOn = QThread::currentThread();
        ++runs;
    };
    CompanionThread companion;
    {
        // Refuses new threads until this block ends; the start after it must succeed.
        RefusedThreads refusal;
        EXPECT_FALSE(companion.start(work));
        EXPECT_FALSE(companion.isStarted());
        companion.join(); // nothing to wait for
        EXPECT_EQ(runs.load(), 0);
    }

    ASSERT_TRUE(companion.start(work));
    EXPECT_TRUE(companion.isStarted());
    companion.join();
    EXPECT_FALSE(companion.isStarted());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(ranOn.load(), QThread::currentThread());

    // The destruction joins what still runs.
    {
        CompanionThread last;
        ASSERT_TRUE(last.start(work));
    }
    EXPECT_EQ(runs.load(), 2);
}
