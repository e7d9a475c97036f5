/*
 * Drives the program's update of itself from the offer to the start of the new build and the
 * request to quit. A test publishes a signed feed with a newer build, calls the manager and waits
 * for the quit counter or the end of the run. It then examines the installed files, the output
 * captured from the started build, the notifications, the statistics and the recorded statuses.
 * Other tests cover the ways a run is refused, delayed, cancelled or fails, and the removal of
 * leftover builds.
 */
#include "SelfUpdateWorld.h"

#include "foundation/Build.h"
#include "foundation/WorkerThread.h"
#include "model/UIApiConnector.h"
#include "packages/InstallItem.h"
#include "page/SelfApi.h"
#include "support/MessageRecorder.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString SELF = QStringLiteral("Ambrel");
// Has to lie above the running version to count as an update, and the package path below contains
// the same number.
const QString NEWER = QStringLiteral("1.17.200");
const QString OLDER = QStringLiteral("1.15.1");
const QString PACKAGE = QStringLiteral("/packages/Ambrel-1.17.200.tar.gz");
const QString BUSY = QStringLiteral("Update failed: another update is still running");

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = self.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    bool packageRequested() const { return self.requested(PACKAGE); }

    SelfUpdateWorld self;
    ManagerWorld& world = self.world;
    // Refers to the pointer and not to the manager behind it, so it can be bound before SetUp has
    // called start().
    std::unique_ptr<UpdateManager>& manager = self.manager;
};

TEST_F(SelfUpdate, InstallsStartsTheNewBuildWithTheHandOverArgumentsAndQuits)
{
    EXPECT_EQ(manager->getStatus(), (QJsonObject { { "updateRunning", false } }));
    // Nothing on offer: nothing happens and nothing is shown.
    manager->update(false);
    // Without an offer the call ends before any worker task is started.
    EXPECT_EQ(WorkerThread::runningTasks(), 0);

    // A page connection is set up before the offer, so the statuses sent to the page can be
    // compared with the ones the manager published.
    UIApiConnector connector(nullptr);
    SelfApi api({ nullptr, manager.get(), nullptr, nullptr, &world.progress }, {}, world.settings.get(), nullptr, &connector, nullptr);
    api.apiReady();
    QList<QJsonObject> pageStatuses;
    QObject::connect(&api, &SelfApi::apiSignal, &api, [&](const QString& name, const QJsonObject& data) {
        if (name == "onSelfUpdateStatusChange")
            pageStatuses << data;
    });

    ASSERT_TRUE(self.offerNewerBuild());
    EXPECT_EQ(manager->getStatus().value("latestVersion").toString(), NEWER);
    // Marks where this run's statuses begin; the offer has already produced some of its own.
    const int before = self.statuses().size();
    manager->update(false);
    ASSERT_TRUE(waitUntil([this] { return self.quits.load() == 1; }, 120000));
    ASSERT_TRUE(self.waitForRunEnd());

    EXPECT_TRUE(QFileInfo::exists(self.selfBuildDir(NEWER) + "/.feed"));
    EXPECT_TRUE(self.selfBuildDir(NEWER).startsWith(world.dir.filePath("root/apps/Ambrel/self")));
    // The started build prints its version and then one line for each argument. The hidden window
    // gives --minimize, and the process id is the test's own, since this is the process the new
    // build must wait for.
    const QString expected = QStringLiteral("Ambrel %1 (build %1)\nargument: --minimize\nargument: --install\nargument: --wait-for-pid\n"
                                            "argument: %2\n")
                                 .arg(NEWER)
                                 .arg(QCoreApplication::applicationPid());
    // Polled because the new build is a separate process that may write its output after the run
    // has ended here.
    EXPECT_TRUE(waitUntil([&] { return self.capturedOutput() == expected; }, 30000)) << self.capturedOutput().toStdString();
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_TRUE(world.statistics.events().contains(
        QString("ambrel.tool.update ambrel {\"from\":\"%1\",\"to\":\"%2\"}").arg(Build::Version, NEWER)));

    // Every status from the token on says running, until the token is gone.
    const QList<QJsonObject> run = self.statuses().mid(before);
    // At least one status while running and a final one are needed, otherwise the loop below would
    // check nothing.
    ASSERT_GE(run.size(), 2);
    for (int i = 0; i + 1 < run.size(); ++i)
        EXPECT_TRUE(run[i].value("updateRunning").toBool()) << i;
    EXPECT_FALSE(run.last().value("updateRunning").toBool());
    // The page gets its statuses by way of the connector, possibly later than the manager's own
    // record, so only the last one is awaited.
    EXPECT_TRUE(waitUntil([&] { return !pageStatuses.isEmpty() && pageStatuses.last() == run.last(); }));
}

// The new build starts with its window hidden unless the window showed when
// the update began.
// The window's state when the update begins decides: hidden later, while
// the update downloads, it comes back all the same.
TEST_F(SelfUpdate, AnUpdateBegunWhileTheWindowShowsRestartsToAShownWindow)
{
    ASSERT_TRUE(self.offerNewerBuild());
    manager->setWindowShown(true);
    // The window state must be read inside this call, because the next line already changes it.
    // The expected arguments lack --minimize, which shows that the earlier value was used.
    manager->update(false);
    manager->setWindowShown(false);
    ASSERT_TRUE(waitUntil([this] { return self.quits.load() == 1; }, 120000));
    ASSERT_TRUE(self.waitForRunEnd());
    const QString expected = QStringLiteral("Ambrel %1 (build %1)\nargument: --install\nargument: --wait-for-pid\nargument: %2\n")
                                 .arg(NEWER)
                                 .arg(QCoreApplication::applicationPid());
    EXPECT_TRUE(waitUntil([&] { return self.capturedOutput() == expected; }, 30000)) << self.capturedOutput().toStdString();
}

TEST(SelfUpdateHandOver, ArgumentsPerPlatformAndWindow)
{
    const QString installTarget = OS::getApplicationInstallDir();
    // The process id is passed in, so any fixed number will do and no process is involved.
    const QStringList common { "--install", "--wait-for-pid", "4711" };
    const QStringList hidden = QStringList { "--minimize" } + common;
    // A hidden window puts --minimize in front, whatever the platform. Just the Mac rows append
    // the install target, and they are also the ones that log it, once per call.
    const struct {
        OS::Platform platform;
        bool windowShown;
        QStringList arguments;
        int targetLines;
    } cases[] = {
        { OS::Platform::Linux, false, hidden, 0 },
        { OS::Platform::Linux, true, common, 0 },
        { OS::Platform::Windows, false, hidden, 0 },
        { OS::Platform::Mac, false, hidden + QStringList { "--install-target", installTarget }, 1 },
        { OS::Platform::Mac, true, common + QStringList { "--install-target", installTarget }, 1 },
    };
    for (const auto& c : cases) {
        // Puts platform and window state into one number for the failure message: 21 would mean
        // platform value 2 with the window shown.
        SCOPED_TRACE(static_cast<int>(c.platform) * 10 + int(c.windowShown));
        const ScopedPlatformOverride platform(c.platform);
        // Created anew for each row, so the count covers the log lines of one call.
        const MessageRecorder log;
        EXPECT_EQ(UpdateManager::handOverArguments(4711, c.windowShown), c.arguments);
        EXPECT_EQ(log.count(QtInfoMsg, "Downloaded fresh update to " + installTarget), c.targetLines);
    }
}

TEST_F(SelfUpdate, OneRunAtATimeAndACancelShowsNothing)
{
    ASSERT_TRUE(self.offerNewerBuild());
    // The stalled package keeps the first run in its download long enough for the requests below
    // to find it busy.
    ASSERT_TRUE(world.publisher.setFaults({ { PACKAGE, QJsonObject { { "stall_after_headers_ms", 60000 } } } }));
    manager->update(false);
    ASSERT_TRUE(waitUntil([this] { return packageRequested(); }, 60000));

    // Two requests but a single message: the refusal is shown for the user's request and stays
    // silent for the automatic one, which passes true.
    manager->update(false);
    manager->update(true);
    EXPECT_EQ(world.notifications.errors(), QStringList { BUSY });
    // The global lock refuses tool actions while the update runs.
    ActionProgress* toolProgress = world.progress.createProgress("tool", ActionProgress::NORMAL, true);
    // The key belongs to an unrelated tool, so the refusal can only come from the lock over all
    // actions.
    EXPECT_FALSE(world.pendingActions.startTask("local-demo-ide$$ch-0", toolProgress).has_value());
    toolProgress->deleteLater();
    EXPECT_TRUE(manager->getStatus().value("updateRunning").toBool());

    world.progress.cancelProgress(ProgressManager::KILL_ALL);
    ASSERT_TRUE(self.waitForRunEnd());
    // Still just the earlier refusal, so the cancel added no error of its own. It does appear in
    // the statistics, as a cancelled update.
    EXPECT_EQ(world.notifications.errors(), QStringList { BUSY });
    EXPECT_TRUE(world.statistics.events().contains(
        QString("ambrel.tool.update.cancelled ambrel {\"from\":\"%1\",\"to\":\"%2\"}").arg(Build::Version, NEWER)));
    EXPECT_EQ(self.quits.load(), 0);
    EXPECT_FALSE(self.statuses().last().value("updateRunning").toBool());
    // Tool actions are allowed again.
    EXPECT_TRUE(waitUntil([this] {
        // The lock may be released slightly after the run ends, so the claim is retried. Each
        // attempt uses its own progress and disposes of it, which leaves no key behind.
        ActionProgress* progress = world.progress.createProgress("tool", ActionProgress::NORMAL, true);
        const bool claimed = world.pendingActions.startTask("local-demo-ide$$ch-0", progress).has_value();
        progress->deleteLater();
        return claimed;
    }));
}

TEST_F(SelfUpdate, WaitsForRunningToolActions)
{
    ASSERT_TRUE(self.offerNewerBuild());
    ActionProgress* toolProgress = world.progress.createProgress("tool", ActionProgress::NORMAL, true);
    // Claims a key for a tool action that never finishes by itself, so the test decides how long
    // the update has to wait.
    ASSERT_TRUE(world.pendingActions.startTask("local-demo-ide$$ch-0", toolProgress).has_value());
    MessageRecorder log;
    manager->update(false);
    // Once this line is logged the update has been accepted and is waiting, so the checks below do
    // not pass merely because it has not started.
    ASSERT_TRUE(waitUntil([&] { return !log.messages(QtInfoMsg).filter("Scheduled update to ").isEmpty(); }));
    // Held by the tool's key: nothing is downloaded yet.
    EXPECT_FALSE(packageRequested());
    EXPECT_EQ(log.count(QtInfoMsg, "Completed wait for pending actions. Executing update"), 0);
    // Deleting the progress gives up the key. A plain delete does so at once, whereas
    // deleteLater() would wait for the event loop.
    delete toolProgress;
    ASSERT_TRUE(waitUntil([this] { return self.quits.load() == 1; }, 120000));
    EXPECT_TRUE(packageRequested());
}

TEST_F(SelfUpdate, AFailedCheckRunsNothingAndReportsTheError)
{
    // The offer comes first, so the feed is signed with the checksum of the intact package before
    // the served file is replaced.
    ASSERT_TRUE(self.offerNewerBuild());
    // Served bytes that do not match the signed feed's checksum.
    QFile package(world.publisher.rootPath() + PACKAGE);
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    QByteArray bytes = package.readAll();
    package.close();
    // Flips bits in one byte in the middle. The length stays the same, so the damage shows up in
    // the content and not in the size.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    ASSERT_TRUE(world.publisher.putFile(PACKAGE, bytes));

    manager->update(true);
    ASSERT_TRUE(self.waitForRunEnd());
    EXPECT_EQ(self.quits.load(), 0);
    // No output means the damaged build was never started, and the missing .feed file shows it was
    // not left behind as installed.
    EXPECT_TRUE(self.capturedOutput().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(self.selfBuildDir(NEWER) + "/.feed"));
    // An install failure is shown even for the automatic run.
    ASSERT_EQ(world.notifications.errors().size(), 1);
    EXPECT_TRUE(world.notifications.errors().first().startsWith("Update failed: ")) << world.notifications.errors().first().toStdString();
    EXPECT_TRUE(world.notifications.errors().first().contains("checksum")) << world.notifications.errors().first().toStdString();
    EXPECT_FALSE(self.statuses().last().value("updateRunning").toBool());
}

TEST_F(SelfUpdate, SingleItemInstallsTakeNewerBuildsOfTheOwnTypeOnly)
{
    const QList<RemoteFeedItem> builds = self.publishSelfBuilds({ OLDER, NEWER });
    ASSERT_EQ(builds.size(), 2);
    // Differs from the program's id only in case and has a high version, so a rejection must come
    // from the type and not from the age.
    RemoteFeedItem otherType(QJsonObject { { "id", "ambrel" }, { "version", "9" }, { "build", "9" } });
    // A single entry never takes the program back to its own or an older build.
    EXPECT_FALSE(manager->isSupportedDriftelItem(builds.first()));
    EXPECT_TRUE(manager->isSupportedDriftelItem(builds.last()));
    EXPECT_FALSE(manager->isSupportedDriftelItem(otherType));

    // Refused before any run begins: the message is there as soon as the call returns, without
    // waiting.
    manager->updateToItem(otherType, true);
    EXPECT_EQ(world.notifications.errors(), QStringList { "Update failed: Incompatible application type" });

    // Handed over directly, no decision is asked: even an older build goes ahead.
    manager->installDriftelItem(builds.first());
    ASSERT_TRUE(waitUntil([this] { return self.quits.load() == 1; }, 120000));
    EXPECT_TRUE(QFileInfo::exists(self.selfBuildDir(OLDER) + "/.feed"));
    EXPECT_TRUE(waitUntil([&] { return self.capturedOutput().contains("argument: --wait-for-pid"); }, 30000));
}

TEST_F(SelfUpdate, LeftoverBuildsAreRemovedOnceAfterTheFirstRescan)
{
    const QList<RemoteFeedItem> builds = self.publishSelfBuilds({ "1.17.100", NEWER, "1.17.300" });
    ASSERT_EQ(builds.size(), 3);
    // The channel in which the program's own builds are kept, under its own type with the channel
    // id "self".
    const LocalChannel channel(false, world.channelDir(SELF, "self"), SELF, "self");
    const auto installBuild = [&](const RemoteFeedItem& entry) {
        ActionProgress* progress = world.progress.createProgress("install", ActionProgress::HIDDEN, true);
        // Installs straight into the local store without the update manager, so builds can be put
        // in place without a restart or a quit. The progress is deleted afterwards to end the
        // action.
        const Result<LocalFeedItem> installed = world.local->install(InstallItem(channel, entry, std::nullopt), progress, {});
        delete progress;
        return installed.ok;
    };
    ASSERT_TRUE(installBuild(builds[0]));
    ASSERT_TRUE(installBuild(builds[1]));

    MessageRecorder log;
    // The rescan triggers the removal, which goes on in the background; hence the polling for both
    // directories to vanish.
    world.local->updateLocalFeed();
    ASSERT_TRUE(waitUntil(
        [&] { return !QFileInfo::exists(self.selfBuildDir("1.17.100")) && !QFileInfo::exists(self.selfBuildDir(NEWER)); }, 60000));
    ASSERT_TRUE(self.waitForWorkers());
    EXPECT_EQ(log.count(QtInfoMsg, "Removing installed self-feed items: 2"), 1) << log.messages(QtInfoMsg).join('\n').toStdString();

    // Installed after the cleanup and followed by another rescan. If the cleanup ran each time, a
    // build just downloaded by an update would be deleted again.
    ASSERT_TRUE(installBuild(builds[2]));
    world.local->updateLocalFeed();
    ASSERT_TRUE(self.waitForWorkers());
    EXPECT_TRUE(QFileInfo::exists(self.selfBuildDir("1.17.300") + "/.feed"));
    // Filtered without the number at the end, so a second removal of any size would be noticed.
    EXPECT_EQ(log.messages(QtInfoMsg).filter("Removing installed self-feed items").size(), 1);
}

} // namespace
