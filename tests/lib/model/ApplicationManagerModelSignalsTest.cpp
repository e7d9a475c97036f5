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

#include <memory>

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
            if (reason == USER_REQUEST || !inside)
                EXPECT_EQ(events, fullRefresh(reason)) << reason << " after " << seconds;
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
    EXPECT_EQ(request(*modelSignals, WINDOW_SHOWN, 300), fullRefresh(WINDOW_SHOWN));
    // ...while a user request restarts it, however soon it comes.
    EXPECT_EQ(request(*modelSignals, USER_REQUEST, 301), fullRefresh(USER_REQUEST));
    EXPECT_EQ(request(*modelSignals, SCHEDULED_UPDATE, 600), QStringList());
    EXPECT_EQ(request(*modelSignals, SCHEDULED_UPDATE, 601), fullRefresh(SCHEDULED_UPDATE));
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
    // None of them touched the window: the next scheduled request still fetches.
    EXPECT_EQ(request(*modelSignals, SCHEDULED_UPDATE, 0), fullRefresh(SCHEDULED_UPDATE));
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
