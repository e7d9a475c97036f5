/*
 * The tests count the engine passes that MessagePump makes for its three sources of work. A
 * request without delay runs a pass at once and then a burst of timer ticks, a delayed one does
 * the same when its time comes, and the heartbeat repeats until it is stopped or finds the window
 * hidden. Timers fire only while the event loop runs, so the tests wait with waitUntil or qWait.
 */
#include "MessagePump.h"

#include "support/ScopedPlatformOverride.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

// Counts the passes of the engine's work and lets a test take away the
// browser application, as quitting does.
struct CountingPump {
    // The pump's callbacks capture this and read these fields, so the fields come before it and
    // the struct must stay where it was built.
    int passes = 0;
    bool applicationAlive = true;
    bool windowShown = true;
    MessagePump pump { [this] { ++passes; }, [this] { return applicationAlive; }, nullptr, [this] { return windowShown; } };

    bool waitForIdle()
    {
        // A timer id of 0 means that no burst is running.
        return waitUntil([this] { return pump.idleTimerId() == 0; }, 5000);
    }
};

} // namespace

TEST(MessagePump, WorkNowIsFollowedByOneBurstOfTenTicks)
{
    for (const qint64 delay : { 0LL, -5LL }) {
        CountingPump counting;
        counting.pump.request(delay);
        // The first pass happens inside request() itself, before the event loop has had a turn. A
        // negative delay counts as no delay.
        EXPECT_EQ(counting.passes, 1) << delay;
        const int timerId = counting.pump.idleTimerId();
        EXPECT_NE(timerId, 0) << delay;
        ASSERT_TRUE(counting.waitForIdle()) << delay;
        EXPECT_EQ(counting.passes, 1 + MessagePump::IDLE_TICKS) << delay;
    }
}

TEST(MessagePump, TheBurstIsTwiceAsLongOnWindows)
{
    const struct {
        OS::Platform platform;
        int burst;
    } cases[] = { { OS::Platform::Linux, 10 }, { OS::Platform::Mac, 10 }, { OS::Platform::Windows, 20 } };
    for (const auto& c : cases) {
        // Declared before the pump so that the platform holds from its construction to its
        // destruction.
        const ScopedPlatformOverride platform(c.platform);
        CountingPump counting;
        counting.pump.request(0);
        ASSERT_TRUE(counting.waitForIdle()) << static_cast<int>(c.platform);
        // The request's own pass comes on top: 1 + 10 = 11 on Linux and Mac, 1 + 20 = 21 on
        // Windows.
        EXPECT_EQ(counting.passes, 1 + c.burst) << static_cast<int>(c.platform);
    }
}

TEST(MessagePump, ReArmingDuringABurstRefillsItOnTheSameTimer)
{
    CountingPump counting;
    counting.pump.request(0);
    const int timerId = counting.pump.idleTimerId();
    // Five passes are the request's own and four ticks, which puts the second request in the
    // middle of the burst.
    ASSERT_TRUE(waitUntil([&] { return counting.passes >= 5; }, 5000));
    const int passesBefore = counting.passes;
    counting.pump.request(0);
    EXPECT_EQ(counting.pump.idleTimerId(), timerId);
    ASSERT_TRUE(counting.waitForIdle());
    // The second request's own pass plus a full burst after it.
    EXPECT_GE(counting.passes, passesBefore + 1 + MessagePump::IDLE_TICKS);
    // From 5 passes the second request leads to 5 + 1 + 10 = 16, with one more tick tolerated.
    // Adding the new burst to the six ticks still left would give 22.
    EXPECT_LE(counting.passes, passesBefore + 1 + MessagePump::IDLE_TICKS + 1);
}

TEST(MessagePump, ADelayedRequestReplacesTheOnePending)
{
    CountingPump counting;
    counting.pump.request(100);
    counting.pump.request(30);
    EXPECT_EQ(counting.passes, 0);
    ASSERT_TRUE(waitUntil([&] { return counting.passes > 0; }, 5000));
    EXPECT_FALSE(counting.pump.isDelayedRequestPending());
    ASSERT_TRUE(counting.waitForIdle());
    // Long enough for the replaced 100 ms request to have fired.
    QTest::qWait(150);
    // One pass and one burst, 11 in all. Had the first request survived, it would have added a
    // pass of its own.
    EXPECT_EQ(counting.passes, 1 + MessagePump::IDLE_TICKS);
}

TEST(MessagePump, NoBurstStartsOnceTheBrowserApplicationIsGone)
{
    CountingPump counting;
    counting.applicationAlive = false;
    counting.pump.request(0);
    // The requested pass is still made; only the burst after it is left out. The delayed request
    // below behaves the same.
    EXPECT_EQ(counting.passes, 1);
    EXPECT_EQ(counting.pump.idleTimerId(), 0);
    counting.pump.request(10);
    ASSERT_TRUE(waitUntil([&] { return counting.passes == 2; }, 5000));
    EXPECT_EQ(counting.pump.idleTimerId(), 0);
}

TEST(MessagePump, ShutDownStopsEveryTimerAndEndsWithinTwentyPasses)
{
    CountingPump counting;
    counting.pump.startHeartbeat();
    counting.pump.request(0);
    counting.pump.request(500);
    bool closed = false;
    // The check never reports the end, so only the limit stops the passes. The heartbeat, the
    // burst and the delayed request are all pending at this point and must all be cancelled.
    const int passes = counting.pump.shutDown([&] { closed = true; }, [] { return false; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(passes, MessagePump::SHUTDOWN_PASSES);
    EXPECT_EQ(counting.pump.idleTimerId(), 0);
    EXPECT_FALSE(counting.pump.isDelayedRequestPending());
    EXPECT_FALSE(counting.pump.isHeartbeatActive());

    int polls = 0;
    // The check says yes on its third call, and three passes have been made by then. An empty
    // closing function is allowed.
    EXPECT_EQ(counting.pump.shutDown({}, [&] { return ++polls == 3; }), 3);
    // Without a check there is nothing to wait for, and no pass is made.
    EXPECT_EQ(counting.pump.shutDown({}, {}), 0);
}

TEST(MessagePump, HeartbeatRunsOnlyWhileShown)
{
    CountingPump counting;
    // Stopping a heartbeat that was never started has to be harmless.
    counting.pump.stopHeartbeat();
    EXPECT_FALSE(counting.pump.isHeartbeatActive());
    counting.pump.startHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return counting.passes >= 2; }, 5000));
    counting.pump.stopHeartbeat();
    EXPECT_FALSE(counting.pump.isHeartbeatActive());
}

TEST(MessagePump, TheHeartbeatEndsWhenItFindsTheWindowHiddenWithoutBeingTold)
{
    CountingPump counting;
    counting.pump.startHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return counting.passes >= 1; }, 5000));
    // Hidden the way the window manager's close hides it: nobody stops the heartbeat.
    counting.windowShown = false;
    ASSERT_TRUE(waitUntil([&] { return !counting.pump.isHeartbeatActive(); }, 5000));
    // Read after the heartbeat has ended, so any growth from here on comes from the restart.
    const int passes = counting.passes;

    // Shown again, it beats again.
    counting.windowShown = true;
    counting.pump.startHeartbeat();
    EXPECT_TRUE(waitUntil([&] { return counting.passes > passes; }, 5000));
}
