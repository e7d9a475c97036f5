/*
 * Runs AutoUpdateManager against a published feed, installed channels and model signals, and
 * checks when it schedules a run and what that run changes. The fixture builds the world, installs
 * the channels and then creates the manager under test with chosen delay bounds, connection state
 * and random draw. A test announces a model rebuild and reads the outcome from the log, from the
 * builds on disk and from the witness handler. Bounds of minutes let a test look at a pending
 * timer, while bounds of a few milliseconds make the timer fire within the test.
 */
#include "SelfUpdateWorld.h"

#include "manager/AutoUpdateManager.h"
#include "packages/PendingActionState.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace {

const QString CHAIN = QString::fromLatin1(ManagerWorld::CHAIN_TOOL);
const QString OLD = QStringLiteral("1.1");
const QString NEW = QStringLiteral("1.2");
const QString PACKAGE = QStringLiteral("/packages/demo-chain-tool-1.2.tar.gz");
const QString PATCH = QStringLiteral("/packages/demo-chain-tool-1.1-to-1.2.patch");
const int FIVE_MINUTES = 300000;
const int HALF_AN_HOUR = 1800000;

// Notes, whenever a channel changes, which progress holds its key, as
// "<channel> <progress id>".
class KeyWitness : public ApplicationHandler {
public:
    explicit KeyWitness(ApplicationPendingActions* pendingActions)
        : m_pendingActions(pendingActions)
    {
    }

    // Only a change of build is of interest here, so the other callbacks just report success and
    // leave the operation alone.
    Result<void> onApplicationInstalled(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem&) override
    {
        // Looked up while the change is being reported, because the key is held only as long as
        // the action runs. A "-" is noted when no progress holds it.
        const std::optional<PendingActionState> state = m_pendingActions->getPendingProgress(ApplicationPendingActions::localKey(newBuild));
        QMutexLocker locker(&m_mutex);
        m_seen << newBuild.getChannelId() + " " + (state.has_value() ? state->getProgressId() : "-");
        return valueResult();
    }
    Result<void> onApplicationRemoved(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationUninstalled(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationRefresh(const LocalFeedItem&) override { return valueResult(); }

    QStringList seen() const
    {
        // Tests poll this while update runs may still be appending, so the list is copied out
        // under the same lock that guards the writes.
        QMutexLocker locker(&m_mutex);
        return m_seen;
    }

private:
    ApplicationPendingActions* const m_pendingActions;
    mutable QMutex m_mutex;
    QStringList m_seen;
};

class AutoUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before start(), so the witness is in place before a test can change a
        // channel.
        world.firstHandlers = { &witness };
        const Result<void> started = self.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    void TearDown() override
    {
        // No timer may fire into a world that is going away.
        autoUpdates.reset();
    }

    // With the default bounds and a draw of 0 the delay is the full five minutes, so a test can
    // inspect a scheduled timer long before it fires.
    void makeAutoUpdates(int minMs = FIVE_MINUTES, int maxMs = HALF_AN_HOUR)
    {
        // The two lambdas read the fixture's atomics at each call, so a test can switch the
        // connection off or change the draw after the manager exists.
        autoUpdates = std::make_unique<AutoUpdateManager>(self.manager.get(), world.settings.get(),
            AutoUpdateManager::Tools { world.manager.get(), world.local.get(), &world.progress, &world.pendingActions },
            AutoUpdateManager::Model { world.facade.get(), world.modelSignals.get() },
            AutoUpdateManager::Schedule { [this] { return connectionAllowed.load(); }, minMs, maxMs, [this] { return draw.load(); } });
    }

    // Channels ch-0 .. ch-<count - 1> of the chain tool with build 1.1, the
    // first `automatic` of them updating automatically, and build 1.2 on offer.
    void installChannels(int count, int automatic)
    {
        // Only the first build is published at this point, and the second follows after the loop.
        // Every channel therefore starts on 1.1 and has an update waiting once the helper returns.
        ASSERT_TRUE(world.publishChain(1).ok);
        world.refreshModel();
        for (int i = 0; i < count; ++i) {
            world.manager->installApplication(world.remoteTool(CHAIN), world.remoteItem(CHAIN, OLD));
            ASSERT_TRUE(world.waitUntilIdle());
            const QString channelId = "ch-" + QString::number(i);
            const LocalChannel channel(false, world.channelDir(CHAIN, channelId), CHAIN, channelId);
            // The flag is written for manual channels too: installChannels(4, 3) stores true for
            // ch-0 to ch-2 and false for ch-3.
            ASSERT_TRUE(world.channelSettingsManager
                            .updateSettings(channel, [&](QJsonObject& s) { s.insert("install_automatically", i < automatic); })
                            .ok);
        }
        ASSERT_TRUE(world.publishChain(2).ok);
        world.refreshModel();
    }

    // The chain's feed with builds 1.1 and 1.2 and their patch.
    QJsonObject chainFeed() const
    {
        QFile file(world.publisher.rootPath() + "/demo-chain.json");
        // An unreadable file gives an empty object, which then fails in the test that uses the
        // feed.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The feed's other top-level values are kept; just the entry list is replaced by its first
        // two elements.
        QJsonObject feed = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray entries = feed.value("entries").toArray();
        feed.insert("entries", QJsonArray { entries.at(0), entries.at(1) });
        return feed;
    }

    // A rebuild announced with reason, as the model signals announce it.
    void rebuilt(ModelUpdateReason reason)
    {
        // The model is refreshed before the signal goes out, so receivers that look at it find the
        // new state. Processing events afterwards delivers what was queued for this thread.
        world.refreshModel();
        emit world.modelSignals->onModelUpdated(reason);
        QCoreApplication::processEvents();
    }

    bool hasBuild(const QString& channelId, const QString& build) const
    {
        // The .feed file inside the build directory is taken as the sign of an installed build,
        // not the mere presence of the directory.
        return QFileInfo::exists(world.channelDir(CHAIN, channelId) + "/" + build + "/.feed");
    }

    KeyWitness witness { &self.world.pendingActions };
    SelfUpdateWorld self;
    ManagerWorld& world = self.world;
    std::unique_ptr<AutoUpdateManager> autoUpdates;
    // Atomic because the manager may call the lambdas that read these values from a thread other
    // than the test's.
    std::atomic<bool> connectionAllowed { true };
    std::atomic<quint32> draw { 0 };
};

// The scheduling lines: one scheduling, every later request refused while it is pending.
void expectOneTimer(const QStringList& lines, const QString& scheduled)
{
    // Must be fatal: taking the first element of an empty list is not allowed.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), scheduled);
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "Autoupdate is already scheduled") << i;
}

TEST(AutoUpdateDelay, DrawnUniformlyBetweenTheBounds)
{
    struct Row {
        int minMs;
        int maxMs;
        quint32 random;
        int delay;
    };
    const quint32 top = std::numeric_limits<quint32>::max();
    // The expected values follow min + (max - min) * random / 2^32, rounded down. With a draw of
    // 2^31 half of the 1500000 ms span is added, giving 1050000. The largest draw stays one below
    // the upper bound, equal bounds give that bound, and 4 * 3/4 gives 3.
    const Row rows[] = {
        { FIVE_MINUTES, HALF_AN_HOUR, 0, FIVE_MINUTES },
        { FIVE_MINUTES, HALF_AN_HOUR, top, HALF_AN_HOUR - 1 },
        { FIVE_MINUTES, HALF_AN_HOUR, 1u << 31, FIVE_MINUTES + 750000 },
        { 1000, 1000, top, 1000 },
        { 0, 4, 3u << 30, 3 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(AutoUpdateManager::delayFor(row.minMs, row.maxMs, row.random), row.delay) << row.minMs << " " << row.random;
}

TEST_F(AutoUpdate, OneTimerAtATimeWithTheDelayLogged)
{
    makeAutoUpdates();
    MessageRecorder log;
    autoUpdates->scheduleAutoUpdate(FIVE_MINUTES, HALF_AN_HOUR);
    // Changed between the two requests so that a second draw would show: a timer set anew would
    // log 29m 59s instead of the refusal.
    draw = std::numeric_limits<quint32>::max();
    autoUpdates->scheduleAutoUpdate(FIVE_MINUTES, HALF_AN_HOUR);
    EXPECT_EQ(log.messages(QtInfoMsg), (QStringList { "Scheduling auto update in 5m 0s", "Autoupdate is already scheduled" }));

    // Another manager draws the largest delay.
    MessageRecorder second;
    // A pending timer belongs to one manager, so this one can schedule although the first is still
    // waiting. Its delay is 1799999 ms, which the log cuts down to 29m 59s.
    AutoUpdateManager other(self.manager.get(), world.settings.get(),
        { world.manager.get(), world.local.get(), &world.progress, &world.pendingActions },
        { world.facade.get(), world.modelSignals.get() },
        { [] { return true; }, FIVE_MINUTES, HALF_AN_HOUR, [] { return std::numeric_limits<quint32>::max(); } });
    other.scheduleAutoUpdate(FIVE_MINUTES, HALF_AN_HOUR);
    EXPECT_EQ(second.messages(QtInfoMsg), QStringList { "Scheduling auto update in 29m 59s" });
}

TEST_F(AutoUpdate, LaterRebuildsArmTheTimerOnlyWhenWorkWaits)
{
    installChannels(1, 0);
    makeAutoUpdates();
    MessageRecorder log;
    rebuilt(LOCAL_FEED_UPDATED);
    ASSERT_TRUE(world.waitUntilIdle());
    // The case-insensitive filter catches both "Scheduling auto update" and "Autoupdate is already
    // scheduled", so neither a timer nor a refused request goes unnoticed.
    EXPECT_TRUE(log.messages(QtInfoMsg).filter("auto", Qt::CaseInsensitive).isEmpty()) << log.messages(QtInfoMsg).join('\n').toStdString();

    const LocalChannel channel(false, world.channelDir(CHAIN, "ch-0"), CHAIN, "ch-0");
    ASSERT_TRUE(world.channelSettingsManager.updateSettings(channel, [](QJsonObject& s) { s.insert("install_automatically", true); }).ok);
    // Two rebuilds for different reasons: the first finds the channel now automatic and arms the
    // timer, and a later one has to meet the pending timer.
    rebuilt(LOCAL_FEED_UPDATED);
    rebuilt(CHANNEL_SETTINGS_UPDATED);
    ASSERT_TRUE(world.waitUntilIdle());
    expectOneTimer(log.messages(QtInfoMsg).filter(QRegularExpression("^(Scheduling auto update|Autoupdate is already)")),
        "Scheduling auto update in 5m 0s");
    // A lower bound, since the exact number of refused requests does not matter as long as there
    // is one.
    EXPECT_GE(log.count(QtInfoMsg, "Autoupdate is already scheduled"), 1);
    // The timer has five minutes to go, so arming it must not have touched the build.
    EXPECT_TRUE(hasBuild("ch-0", OLD));
    EXPECT_FALSE(hasBuild("ch-0", NEW));

    // A run on a connection not to be used updates nothing.
    connectionAllowed = false;
    // An empty model offers nothing to update anyway, so the log line is what shows that the
    // connection check ended the run.
    ApplicationManagerModel unused;
    autoUpdates->doAutoUpdate(unused, nullptr);
    EXPECT_EQ(log.count(QtInfoMsg, "The connection is not unrestricted, skipping tools autoupdate"), 1);
    EXPECT_FALSE(hasBuild("ch-0", NEW));
}

TEST_F(AutoUpdate, ARefreshUpdatesEachAutomaticChannelOnceUnderOneProgress)
{
    // The fourth channel stays manual.
    installChannels(4, 3);
    // The bounds stay at their long defaults, so the updates are expected from the refresh itself
    // and not from a quick timer.
    makeAutoUpdates();
    MessageRecorder log;
    rebuilt(USER_REQUEST);
    // Waiting for three changes and then for the workers leaves room for an unwanted fourth one to
    // show up before the exact count is checked.
    ASSERT_TRUE(waitUntil([&] { return witness.seen().size() >= 3; }, 300000));
    ASSERT_TRUE(self.waitForWorkers());

    const QStringList seen = witness.seen();
    ASSERT_EQ(seen.size(), 3) << seen.join('\n').toStdString();
    // Drops the channel id and keeps the rest, so "ch-0 abc" gives "abc".
    const QString progressId = seen.first().section(' ', 1);
    EXPECT_NE(progressId, "-");
    for (int i = 0; i < 3; ++i) {
        const QString channelId = "ch-" + QString::number(i);
        // Comparing by position also fixes the order: the channels are updated one after another,
        // from ch-0 to ch-2, and share the first one's progress id.
        EXPECT_EQ(seen[i], channelId + " " + progressId);
        EXPECT_TRUE(hasBuild(channelId, NEW)) << i;
    }
    EXPECT_FALSE(hasBuild("ch-3", NEW));
    EXPECT_EQ(log.messages(QtInfoMsg).filter("Autoupdating ").size(), 3);
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(AutoUpdate, AnAutomaticSelfUpdateGoesBeforeTheTools)
{
    installChannels(1, 1);
    // The chain's entries are offered along with the program's newer build, so the tool update is
    // still available and its absence later is the scheduler's choice.
    ASSERT_TRUE(self.offerNewerBuild(chainFeed()));
    makeAutoUpdates(50, 50);
    MessageRecorder log;
    rebuilt(LOCAL_FEED_UPDATED);
    // Fifty milliseconds are logged as 0m 0s. With value(0) a missing line compares as an empty
    // string instead of reading past the end of the list.
    EXPECT_EQ(log.messages(QtInfoMsg).filter("Schedul").value(0), "Scheduling auto update in 0m 0s");
    // The timer's run starts the self-update and leaves the tools alone.
    ASSERT_TRUE(waitUntil([this] { return self.quits.load() == 1; }, 120000));
    ASSERT_TRUE(self.waitForRunEnd());
    EXPECT_TRUE(QFileInfo::exists(self.selfBuildDir(SelfUpdateWorld::NEWER) + "/.feed"));
    EXPECT_TRUE(log.messages(QtInfoMsg).filter("Autoupdating").isEmpty());
    EXPECT_FALSE(hasBuild("ch-0", NEW));
    EXPECT_EQ(world.notifications.errors(), QStringList());

    // With automatic self-updates off the tools are updated.
    world.settings->updateSettings([](SelfSettings& s) { s.setAutoUpdateEnabled(false); });
    rebuilt(WINDOW_SHOWN);
    ASSERT_TRUE(waitUntil([this] { return hasBuild("ch-0", NEW); }, 300000));
    ASSERT_TRUE(self.waitForWorkers());
    // Still one: the second run did not start another self-update.
    EXPECT_EQ(self.quits.load(), 1);
}

TEST_F(AutoUpdate, TimerRunsNeverOverlapAndSchedulingNeverWaits)
{
    installChannels(1, 1);
    // Both the full package and the patch are stalled, because the update may fetch either one to
    // get from 1.1 to 1.2.
    const QJsonObject stall { { "stall_after_headers_ms", 60000 } };
    ASSERT_TRUE(world.publisher.setFaults({ { PACKAGE, stall }, { PATCH, stall } }));
    makeAutoUpdates(20, 20);
    MessageRecorder log;
    rebuilt(LOCAL_FEED_UPDATED);
    ASSERT_TRUE(waitUntil([&] { return self.requested(PACKAGE) || self.requested(PATCH); }, 120000));

    // The first run is held mid-download; scheduling returns at once and the
    // next run waits for the first.
    autoUpdates->scheduleAutoUpdate(20, 20);
    EXPECT_FALSE(hasBuild("ch-0", NEW));
    // This message shows that the second run has started and is blocked; the single "Autoupdating"
    // line then shows it has not begun to update anything.
    ASSERT_TRUE(waitUntil([&] { return log.count(QtInfoMsg, "Waiting for the automatic update that is still running") >= 1; }, 120000));
    EXPECT_EQ(log.messages(QtInfoMsg).filter("Autoupdating ").size(), 1);

    // Downloads requested from here on are served normally, while the held one is ended by the
    // cancel below.
    ASSERT_TRUE(world.publisher.setFaults({}));
    // The key is "local-", the tool id, "$$" and the channel id. The state stored under it
    // supplies the progress id needed for the cancel.
    const std::optional<PendingActionState> held = world.pendingActions.getPendingProgress("local-" + CHAIN + "$$ch-0");
    ASSERT_TRUE(held.has_value());
    world.progress.cancelProgress(held->getProgressId());
    // The cancelled run ends quietly and frees the channel; the waiting run
    // went on only after it.
    ASSERT_TRUE(waitUntil([&] { return !world.pendingActions.getPendingProgress("local-" + CHAIN + "$$ch-0").has_value(); }, 120000));
    ASSERT_TRUE(self.waitForWorkers());
    EXPECT_EQ(world.notifications.errors(), QStringList());

    // The next rebuild that finds the update waiting arms the timer again, and its run completes it.
    rebuilt(LOCAL_FEED_UPDATED);
    ASSERT_TRUE(waitUntil([this] { return hasBuild("ch-0", NEW); }, 300000)) << log.messages(QtInfoMsg).join('\n').toStdString();
    ASSERT_TRUE(self.waitForWorkers());
    // One change over all the runs: the cancelled one reported none, and the update was not
    // applied twice.
    EXPECT_EQ(witness.seen().size(), 1) << witness.seen().join('\n').toStdString();
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

} // namespace
