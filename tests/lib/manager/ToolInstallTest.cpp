/*
 * Runs installs through the manager and checks what each leaves behind: folders, settings,
 * history, messages, handler calls and statistics. An install is first allocated a channel and
 * claims it later; a hook between the two lets the tests hold it there and force overlaps that
 * would otherwise depend on luck. A request returns at once with a progress id, so results are
 * compared only after waitUntilIdle(). The model is refreshed before a request, because the tool
 * and the build to install are taken from it. Installs that are cancelled or refused must clear
 * away what they had begun.
 */
#include "support/ManagerWorld.h"

#include "packages/PendingActionState.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace {

const QString TOOL = QStringLiteral("demo-ide");
const QString NEWEST = QStringLiteral("261.2300.15");
const QString OLDER_MAJOR = QStringLiteral("253.4100.12");
// 2026.1.1 is the version that the demo feed gives to build NEWEST, so the two constants have to
// change together.
const QString BUSY = QStringLiteral("Failed to install Demo IDE 2026.1.1. Another action is running for the same channel and application.");

class ToolInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    // The id of the progress the install reports on.
    QString install(const QString& build)
    {
        return world.manager->installApplication(world.remoteTool(TOOL), world.remoteItem(TOOL, build));
    }

    // Holds each install right after its allocation until `count` installs
    // have allocated, so that none claims its channel before the others
    // have theirs.
    void holdAllocationsUntil(int count)
    {
        world.manager->setChannelAllocatedHook([this, count](const LocalChannel&) {
            // Works as a barrier. With a count of 2, the first install adds one permit and blocks,
            // and the second makes it two. Whichever takes both gives them back, which lets the
            // other through.
            allocations.release();
            // All permits are taken in one step, so two waiting installs can't each hold one and
            // block each other. After 30 seconds an install goes on regardless, so a missing
            // partner doesn't hang the test.
            if (allocations.tryAcquire(count, 30000))
                allocations.release(count);
        });
    }

    ManagerWorld world;
    // Counts the installs that have reached the hook. The permits stay after a round, so a second
    // round in the same test would not be held.
    QSemaphore allocations;
};

TEST_F(ToolInstall, InstallsIntoANewChannelWithSettingsHistoryHooksAndOrdering)
{
    world.refreshModel();
    ASSERT_FALSE(world.remoteItem(TOOL, NEWEST).isEmpty());
    install(NEWEST);
    ASSERT_TRUE(world.waitUntilIdle());

    const QString channel0 = world.channelDir(TOOL, "ch-0");
    EXPECT_TRUE(QFileInfo::exists(channel0 + "/" + NEWEST + "/.feed"));
    const QJsonObject settings0 = world.channelSettings(TOOL, "ch-0");
    EXPECT_EQ(settings0.value("filter").toObject().value("application_type").toString(), TOOL);
    // The newest build's channel is not tied to a major version, unlike that of the older build
    // below.
    EXPECT_FALSE(settings0.value("filter").toObject().contains("version_filter"));
    // Compared with a JSON false because toBool() would give false for a missing key too.
    EXPECT_EQ(settings0.value("install_automatically"), QJsonValue(false));
    EXPECT_TRUE(readFile(channel0 + "/.history.json").contains("\"install\""));
    EXPECT_EQ(world.notifications.infos(), QStringList { "Demo IDE 2026.1.1 installed" });
    EXPECT_EQ(world.notifications.errors(), QStringList());
    // The order counts as well: the first handler is told before the second.
    EXPECT_EQ(world.handlerLog(), (QStringList { "first installed demo-ide ch-0", "second installed demo-ide ch-0" }));
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.install demo-ide {\"build\":\"261.2300.15\"}"));
    // An empty ordering stays empty.
    EXPECT_TRUE(world.settings->getSettings().getOrdering().value("local").toArray().isEmpty());

    // A build of an older major version than the stable offer goes to a
    // channel of its own, pinned to its major version, and joins a
    // non-empty ordering.
    world.settings->updateSettings([](SelfSettings& s) { s.addItemToOrdering("other", "ch-0", true, "local"); });
    world.refreshModel();
    install(OLDER_MAJOR);
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-1") + "/" + OLDER_MAJOR + "/.feed"));
    const QJsonObject filter1 = world.channelSettings(TOOL, "ch-1").value("filter").toObject();
    EXPECT_EQ(filter1.value("version_filter").toObject().value("order_value").toInt(), 3);
    const QJsonArray ordering = world.settings->getSettings().getOrdering().value("local").toArray();
    // The two are the made-up "other" and ch-1, appended after it. ch-0 was installed while the
    // ordering was empty and is not added afterwards.
    ASSERT_EQ(ordering.size(), 2);
    EXPECT_EQ(ordering[1].toObject(), (QJsonObject { { "application_id", TOOL }, { "channel_id", "ch-1" } }));
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolInstall, InstallsThatAllocateTogetherGetTheirOwnChannels)
{
    world.refreshModel();
    holdAllocationsUntil(2);
    install(NEWEST);
    install(OLDER_MAJOR);
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    QStringList builds;
    // Which install gets which channel depends on timing, so all four pairs of channel and build
    // are looked for and two must be there.
    for (const QString& channel : { QStringLiteral("ch-0"), QStringLiteral("ch-1") }) {
        for (const QString& build : { NEWEST, OLDER_MAJOR }) {
            if (QFileInfo::exists(world.channelDir(TOOL, channel) + "/" + build + "/.feed"))
                builds << channel + " " + build;
        }
    }
    EXPECT_EQ(builds.size(), 2) << builds.join(", ").toStdString();
    // left(4) cuts "ch-0 261.2300.15" down to "ch-0". Two builds in one channel would also give a
    // size of 2, so the channels are compared separately.
    EXPECT_FALSE(builds.value(0).left(4) == builds.value(1).left(4));
}

TEST_F(ToolInstall, ASecondRequestForTheSameBuildIsBusyAndTakesNoChannel)
{
    world.refreshModel();
    // The first request waits after its allocation until the second has ended.
    int allocated = 0;
    // The hook runs within the install, so waiting here keeps the first request unfinished while
    // the second one is dealt with.
    world.manager->setChannelAllocatedHook([&](const LocalChannel&) {
        ++allocated;
        waitUntil([&] { return !world.notifications.errors().isEmpty(); }, 30000);
    });
    install(NEWEST);
    install(NEWEST);
    ASSERT_TRUE(world.waitUntilIdle());

    // The second request did not get as far as the hook: it was refused before a channel was
    // allocated to it.
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(world.notifications.errors(), QStringList { BUSY });
    EXPECT_EQ(world.notifications.infos(), QStringList { "Demo IDE 2026.1.1 installed" });
    EXPECT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/" + NEWEST + "/.feed"));
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-1")));
}

TEST_F(ToolInstall, ARequiredAgreementIsAskedForFirstAndInstallsOnceAccepted)
{
    const QString html = "<p>Demo terms</p>";
    const QJsonObject feed = world.demoFeedWith(TOOL, [&](QJsonObject& entry) {
        entry.insert("license_agreement", QJsonObject { { "is_required", true }, { "full_html", html } });
    });
    ASSERT_TRUE(world.publishFeed(feed).ok);
    world.refreshModel();

    QList<QPair<QJsonObject, QJsonObject>> asked;
    QObject::connect(
        world.manager.get(), &ApplicationManager::askToAcceptLicenseAgreement, [&](const QJsonObject& tool, const QJsonObject& item) {
            asked.append({ tool, item });
        });
    const QJsonObject tool = world.remoteTool(TOOL);
    const QJsonObject item = world.remoteItem(TOOL, NEWEST);
    world.manager->installApplication(tool, item);
    ASSERT_TRUE(world.waitUntilIdle());
    // The question arrives as a signal, which may come after the manager is idle, so it gets a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    // The signal carries the very objects of the request, so the same request can be made again
    // once the user has accepted.
    EXPECT_EQ(asked.first().first, tool);
    EXPECT_EQ(asked.first().second, item);
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0")));
    // Stopping at the agreement is not a failure: there is no message of either kind, and the
    // statistics count no install.
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.notifications.infos(), QStringList());
    EXPECT_TRUE(world.statistics.events().isEmpty());

    // What the page's acceptance does: store the consent, install again.
    world.settings->updateSettings([&](SelfSettings& s) { s.setLicenseAgreementAccepted(html); });
    // The consent is stored as the SHA-1 of the agreement's text, so it belongs to that text: a
    // changed one has another hash.
    const QString sha1 = QCryptographicHash::hash(html.toUtf8(), QCryptographicHash::Sha1).toHex();
    EXPECT_TRUE(readFile(world.dir.filePath("settings/.settings.json")).contains(sha1.toUtf8()));
    world.manager->installApplication(tool, item);
    ASSERT_TRUE(world.waitUntilIdle());
    // The stop at the agreement kept no channel.
    EXPECT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/" + NEWEST + "/.feed"));
    // The stored consent was found, so the second request did not ask again.
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(ToolInstall, AStalledDownloadCancelledEndsQuietlyWithoutChannelSettings)
{
    // The headers arrive and the body is held back for 30 seconds, which leaves time to cancel a
    // download that is really under way.
    ASSERT_TRUE(
        world.publisher.setFaults({ { "/packages/demo-ide-" + NEWEST + ".tar.gz", QJsonObject { { "stall_after_headers_ms", 30000 } } } }));
    world.refreshModel();
    install(NEWEST);
    std::optional<PendingActionState> running;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The key joins action, type and channel. ch-0 is known beforehand because nothing is
            // installed yet, and the entry appears only once the install is registered as pending,
            // hence the polling.
            running = world.pendingActions.getPendingProgress("install-demo-ide$$ch-0");
            return running.has_value();
        },
        30000));
    world.progress.cancelProgress(running->getProgressId());
    ASSERT_TRUE(world.waitUntilIdle());

    // A cancel is the user's own wish and not an error: it brings no message and is counted under
    // an event of its own.
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.install.cancelled demo-ide {\"build\":\"261.2300.15\"}"));
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/.channel.settings.json"));
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/" + NEWEST));
    // The type's folder, which only this channel had, goes with it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(world.channelDir(TOOL, "ch-0")).path()));
    // Nothing was installed, so neither handler hears of it.
    EXPECT_TRUE(world.handlerLog().isEmpty());
}

// The tool's row shows the install from the request on; a failure leaves
// its text on the action's progress (which the page shows on the row) and
// no build folder behind. (The failure is a refusal: a server error would be
// asked again.)
TEST_F(ToolInstall, TheRowShowsTheInstallFromTheRequestAndAFailureReportsItsTextAndLeavesNoFolder)
{
    ASSERT_TRUE(world.publisher.setFaults({ { "/packages/demo-ide-" + NEWEST + ".tar.gz", QJsonObject { { "status", 403 } } } }));
    world.refreshModel();
    QStringList errors;
    // Errors are collected from the updates as they pass, each with its action's id, so that the
    // text can later be tied to the progress the row showed.
    QObject::connect(&world.progress, &ProgressManager::progressUpdate, [&](const QJsonObject& total) {
        for (const QJsonValue action : total.value("subprogress").toArray())
            if (!action.toObject().value("error").toString().isEmpty())
                errors << action.toObject().value("id").toString() + " " + action.toObject().value("error").toString();
    });
    // Gives an empty object both for a tool without a progress and for a tool that is not in the
    // list.
    const auto rowProgress = [&] {
        for (const QJsonValue tool : world.manager->getApplicationStatuses().value("remote").toArray())
            if (tool.toObject().value("application_type").toString() == TOOL)
                return tool.toObject().value("progress").toObject();
        return QJsonObject();
    };
    const QString id = install(NEWEST);
    // Read right after the request with no wait between, so a row that changed only once the
    // download began would fail here.
    const QJsonObject shown = rowProgress();
    EXPECT_EQ(shown.value("working"), QJsonValue(true));
    EXPECT_EQ(shown.value("progress_id").toString(), id);
    ASSERT_TRUE(world.waitUntilIdle());
    // The update with the error may come after the manager is idle, so it is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }, 30000));

    EXPECT_TRUE(rowProgress().isEmpty());
    ASSERT_EQ(world.notifications.errors().size(), 1);
    EXPECT_TRUE(world.notifications.errors().first().startsWith("Download failed.")) << world.notifications.errors().first().toStdString();
    // Ties three places together: the progress id shown on the row, the error on that progress and
    // the text of the notification.
    EXPECT_EQ(errors.first(), shown.value("progress_id").toString() + " " + world.notifications.errors().first());
    // From the inside out, the folders of the build, the channel and the type must all be gone.
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/" + NEWEST));
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(world.channelDir(TOOL, "ch-0")).path()));
}

} // namespace
