#include "model/ApplicationManagerModelSignals.h"

#include "ModelSignalsWorld.h"
#include "foundation/Win32Integration.h"
#include "foundation/Win32IntegrationBackendLinux.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

const QDateTime START = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
const QStringList FULL_REFRESH = { "fetch inferior" };

class MeteredConnection : public Win32IntegrationBackendLinux {
public:
    bool isUnrestrictedConnection() override { return false; }
};

class ModelSignalsTest : public ::testing::Test {
protected:
    std::unique_ptr<ApplicationManagerModelSignals> makeSignals()
    {
        auto made = std::make_unique<ApplicationManagerModelSignals>(
            world.local.get(), world.remote.get(), &world.controller, &world.diskSize, &world.projects, &world.channelSettings, nullptr,
            [this] { return now; }, runner.runner());
        QObject::connect(
            made.get(), &ApplicationManagerModelSignals::onModelUpdated, made.get(),
            [this](ModelUpdateReason reason) { world.log.add(QStringLiteral("updated %1").arg(static_cast<int>(reason))); },
            Qt::DirectConnection);
        return made;
    }

    // What a request did once all its work has ended.
    QStringList request(ApplicationManagerModelSignals& modelSignals, ModelUpdateReason reason, qint64 secondsAfterStart)
    {
        world.log.clear();
        now = START.addSecs(secondsAfterStart);
        modelSignals.scheduleApplicationsListRefresh(reason);
        EXPECT_TRUE(runner.waitUntilIdle());
        return world.log.events();
    }

    static QStringList fullRefresh(int reason) { return FULL_REFRESH + rebuild(reason); }
    // A full refresh that found nothing changed since the last rebuild.
    static QStringList checkOnly(int reason) { return FULL_REFRESH + QStringList { QStringLiteral("updated %1").arg(reason) }; }
    static QStringList rebuild(int reason)
    {
        return { QStringLiteral("rebuild %1").arg(reason), QStringLiteral("updated %1").arg(reason) };
    }

    ModelSignalsWorld world;
    CountingRunner runner;
    QDateTime now = START;
};

const ModelUpdateReason ALL_REASONS[] = { LOCAL_FEED_UPDATED, REMOTE_FEED_UPDATED, DISK_SIZE_RECALCULATED, CHANNEL_SETTINGS_UPDATED,
    PROJECT_DETECTED, WINDOW_SHOWN, USER_REQUEST, SCHEDULED_UPDATE, SELF_SETTINGS_CHANGED, LOGGED_IN, BEFORE_DOWNLOAD };

bool onlyFetches(ModelUpdateReason reason) { return reason == WINDOW_SHOWN || reason == SCHEDULED_UPDATE || reason == BEFORE_DOWNLOAD; }

// The requests that only check the feeds: nothing else of the model's inputs
// changed with them.
bool onlyChecks(ModelUpdateReason reason) { return onlyFetches(reason) || reason == USER_REQUEST; }

} // namespace

TEST_F(ModelSignalsTest, FirstRequestOfAnyReasonIsAFullRefresh)
{
    for (ModelUpdateReason reason : ALL_REASONS) {
        auto modelSignals = makeSignals();
        EXPECT_EQ(request(*modelSignals, reason, 0), fullRefresh(reason)) << reason;
    }
}

TEST_F(ModelSignalsTest, ThrottleWindowOfThreeHundredSeconds)
{
    // Each row: a full refresh at the start, then one request this many
    // seconds later.
    for (ModelUpdateReason reason : ALL_REASONS) {
        for (qint64 seconds : { 1, 299, 300, 301, 3600 }) {
            auto modelSignals = makeSignals();
            request(*modelSignals, USER_REQUEST, 0);
            const int startedBefore = runner.started();

            const QStringList events = request(*modelSignals, reason, seconds);

            const bool inside = seconds < 300;
            // Nothing changed since the first refresh's rebuild.
            if (reason == USER_REQUEST || !inside)
                EXPECT_EQ(events, onlyChecks(reason) ? checkOnly(reason) : fullRefresh(reason)) << reason << " after " << seconds;
            else if (onlyFetches(reason)) {
                EXPECT_EQ(events, QStringList()) << reason << " after " << seconds;
                EXPECT_EQ(runner.started(), startedBefore) << reason << " after " << seconds;
            } else
                EXPECT_EQ(events, rebuild(reason)) << reason << " after " << seconds;
        }
    }
}

TEST_F(ModelSignalsTest, OnlyFullRefreshesMoveTheWindow)
{
    auto modelSignals = makeSignals();
    request(*modelSignals, WINDOW_SHOWN, 0);
    // A rebuild inside the window leaves it where it was...
    EXPECT_EQ(request(*modelSignals, LOCAL_FEED_UPDATED, 200), rebuild(LOCAL_FEED_UPDATED));
    EXPECT_EQ(request(*modelSignals, WINDOW_SHOWN, 300), checkOnly(WINDOW_SHOWN));
    // ...while a user request restarts it, however soon it comes.
    EXPECT_EQ(request(*modelSignals, USER_REQUEST, 301), checkOnly(USER_REQUEST));
    EXPECT_EQ(request(*modelSignals, SCHEDULED_UPDATE, 600), QStringList());
    EXPECT_EQ(request(*modelSignals, SCHEDULED_UPDATE, 601), checkOnly(SCHEDULED_UPDATE));
}

TEST_F(ModelSignalsTest, FailedFetchStillRescansAndRebuilds)
{
    auto modelSignals = makeSignals();
    world.remote->answer = []() -> Result<bool> { return errorResult("Failed to download feed"); };
    const QString build = world.feed->getChannelDir("T", "ch-0") + "/1.0";
    ASSERT_TRUE(QDir().mkpath(build));
    QFile marker(build + "/.feed");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(QJsonDocument(
        QJsonObject { { "id", "T" }, { "build", "1.0" }, { "version", "1.0" }, { "package", QJsonObject { { "type", "tar.gz" } } } })
                     .toJson());
    marker.close();

    QStringList events = request(*modelSignals, USER_REQUEST, 0);

    ASSERT_EQ(world.local->getLocalInstalledFeed().size(), 1);
    EXPECT_EQ(events.takeFirst(), "fetch inferior");
    // The rescan found the new build, which rebuilds once more for itself.
    events.sort();
    EXPECT_EQ(events, QStringList({ "rebuild 0", "rebuild 6", "updated 0", "updated 6" }));
}

TEST_F(ModelSignalsTest, ChangeSignalsRebuildWithoutFetching)
{
    auto modelSignals = makeSignals();
    const struct {
        std::function<void()> emitChange;
        int reason;
    } cases[] = {
        { [this] { emit world.local->onLocalFeedUpdated(); }, 0 },
        { [this] { emit world.remote->onRemoteFeedUpdated(); }, 1 },
        { [this] { emit world.diskSize.diskSizeRecalculated(); }, 2 },
        { [this] { emit world.channelSettings.channelSettingsUpdated(LocalChannel()); }, 3 },
        { [this] { emit world.projects.projectsUpdated(); }, 4 },
    };
    for (const auto& c : cases) {
        world.log.clear();
        c.emitChange();
        ASSERT_TRUE(runner.waitUntilIdle());
        EXPECT_EQ(world.log.events(), rebuild(c.reason)) << c.reason;
    }
    // None of them touched the window: the next scheduled request still
    // fetches, and finds every change built.
    EXPECT_EQ(request(*modelSignals, SCHEDULED_UPDATE, 0), checkOnly(SCHEDULED_UPDATE));
}

TEST_F(ModelSignalsTest, RefreshRebuildsOnceForWhatChangedAndNotAtAllForNothing)
{
    auto modelSignals = makeSignals();
    request(*modelSignals, USER_REQUEST, 0);
    // Each row: what happens before the next check for updates, and whether
    // that check rebuilds.
    const struct {
        const char* what;
        std::function<void()> before;
        bool rebuilds;
    } cases[] = {
        { "nothing", [] {}, false },
        // The feed change the fetch announces is built by the refresh's own
        // rebuild, not by one of its own beside it.
        { "the fetch changes the feed",
            [this] {
                world.remote->answer = [this] {
                    emit world.remote->onRemoteFeedUpdated();
                    world.remote->answer = [] { return valueResult(false); };
                    return valueResult(true);
                };
            },
            true },
        { "the fetch says it changed the feed",
            [this] {
                world.remote->answer = [this] {
                    world.remote->answer = [] { return valueResult(false); };
                    return valueResult(true);
                };
            },
            true },
        // A change rebuilt on its own before the check leaves nothing to build.
        { "channel settings changed and were built",
            [this] {
                emit world.channelSettings.channelSettingsUpdated(LocalChannel());
                ASSERT_TRUE(runner.waitUntilIdle());
            },
            false },
        { "the feed changed and was built",
            [this] {
                emit world.remote->onRemoteFeedUpdated();
                ASSERT_TRUE(runner.waitUntilIdle());
            },
            false },
        { "a failed fetch", [this] { world.remote->answer = []() -> Result<bool> { return errorResult("Failed to download feed"); }; },
            false },
    };
    for (const auto& c : cases) {
        c.before();
        const QStringList events = request(*modelSignals, USER_REQUEST, 1);
        EXPECT_EQ(events, c.rebuilds ? fullRefresh(USER_REQUEST) : checkOnly(USER_REQUEST)) << c.what;
        world.remote->answer = [] { return valueResult(false); };
    }
    // Requests that change what the model shows besides the feeds rebuild
    // even when the feeds are the same.
    qint64 seconds = 0;
    for (ModelUpdateReason reason : { SELF_SETTINGS_CHANGED, LOGGED_IN, LOCAL_FEED_UPDATED }) {
        seconds += 400;
        EXPECT_EQ(request(*modelSignals, reason, seconds), fullRefresh(reason)) << reason;
    }
}

TEST_F(ModelSignalsTest, RefreshRebuildsOnceABuildOfTheModelHasExpired)
{
    auto modelSignals = makeSignals();
    world.controller.firstExpiry = START.addSecs(60);
    request(*modelSignals, USER_REQUEST, 0);
    EXPECT_EQ(request(*modelSignals, USER_REQUEST, 59), checkOnly(USER_REQUEST));
    world.controller.firstExpiry = QDateTime();
    EXPECT_EQ(request(*modelSignals, USER_REQUEST, 60), fullRefresh(USER_REQUEST));
    EXPECT_EQ(request(*modelSignals, USER_REQUEST, 61), checkOnly(USER_REQUEST));
}

TEST_F(ModelSignalsTest, HourlyTimerSkipsMeteredConnections)
{
    auto modelSignals = makeSignals();
    {
        MeteredConnection metered;
        Win32IntegrationBackend* previous = Win32Integration::setBackend(&metered);
        MessageRecorder recorder;
        modelSignals->refreshFromTimer();
        Win32Integration::setBackend(previous);
        EXPECT_EQ(runner.started(), 0);
        EXPECT_EQ(recorder.count(QtInfoMsg, "Feeds refresh called from Timer"), 1);
        EXPECT_EQ(recorder.count(QtInfoMsg, "The connection is not unrestricted, skipping feed refresh"), 1);
    }
    world.log.clear();
    modelSignals->refreshFromTimer();
    ASSERT_TRUE(runner.waitUntilIdle());
    EXPECT_EQ(world.log.events(), fullRefresh(SCHEDULED_UPDATE));
}

TEST_F(ModelSignalsTest, RunAfterRemotesUpdatedCallsBackOnceWithTheRightModel)
{
    const struct {
        std::function<Result<bool>()> fetch;
        bool hasModel;
        QString model;
        QStringList events;
    } cases[] = {
        { [] { return valueResult(false); }, true, "stored", { "fetch indeterminate", "stored model" } },
        { [] { return valueResult(true); }, true, "rebuilt-11", { "fetch indeterminate", "rebuild 11" } },
        { []() -> Result<bool> { return errorResult("Failed to download feed"); }, false, QString(), { "fetch indeterminate" } },
    };
    auto modelSignals = makeSignals();
    for (const auto& c : cases) {
        world.log.clear();
        world.remote->answer = c.fetch;
        std::atomic<int> calls { 0 };
        std::optional<ApplicationManagerModel> received;
        modelSignals->runAfterRemotesUpdated([&](std::optional<ApplicationManagerModel> model) {
            ++calls;
            received = model;
        });
        ASSERT_TRUE(runner.waitUntilIdle());
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(received.has_value(), c.hasModel) << qPrintable(c.model);
        EXPECT_EQ(received.has_value() ? nameOf(*received) : QString(), c.model);
        // The signals object announces none of these.
        EXPECT_EQ(world.log.events(), c.events);
    }
}

// An action that asks for an up-to-date model right after another change
// was stored, while that change's own rebuild is still queued, gets a model
// rebuilt from it rather than the stored one, even though its own fetch
// found the feed unchanged.
TEST_F(ModelSignalsTest, RunAfterRemotesUpdatedRebuildsForAChangeNotYetBuilt)
{
    auto modelSignals = makeSignals();
    world.remote->answer = [] { return valueResult(false); };
    emit world.local->onLocalFeedUpdated();
    std::atomic<int> calls { 0 };
    QString received;
    modelSignals->runAfterRemotesUpdated([&](std::optional<ApplicationManagerModel> model) {
        received = model.has_value() ? nameOf(*model) : QStringLiteral("none");
        ++calls;
    });
    // The queued rebuild runs on this thread's event loop: it is held off
    // until the action has its model.
    for (int waited = 0; calls.load() == 0 && waited < 10000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(received, QStringLiteral("rebuilt-11"));
    ASSERT_TRUE(runner.waitUntilIdle());
}
