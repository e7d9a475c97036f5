/*
 * Checks updates of installed tools: by patch, to a skipped build, to a successor of another type,
 * and for all tools at once. A test installs an older state, publishes a newer feed, refreshes the
 * model so that the entries carry a default update, and passes an entry to the manager. It waits
 * until the world is idle and then compares builds on disk, channel settings, handler log,
 * statistics and messages. The publisher serves two purposes: its request list shows which
 * packages were fetched, and its faults make downloads fail or hang.
 */
#include "support/ManagerWorld.h"

#include "foundation/WorkerThread.h"
#include "manager/PurgeOldVersionsController.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSemaphore>

#include <gtest/gtest.h>

namespace {

const QString TOOL = QStringLiteral("demo-ide");
const QString SUCCESSOR = QStringLiteral("demo-ide-next");
const QString NEWEST = QStringLiteral("261.2300.15");
const QString PACKAGE = QStringLiteral("/packages/demo-ide-261.2300.15.tar.gz");
const QString CHAIN = QString::fromLatin1(ManagerWorld::CHAIN_TOOL);

// Paths of the requests the publisher received after the first `skip`.
QStringList requestPathsAfter(const LocalPublisher& publisher, int skip)
{
    QStringList paths;
    const QJsonArray requests = publisher.requests();
    // A skip at or beyond the number of requests gives an empty list.
    for (int i = skip; i < requests.size(); ++i)
        paths << requests[i].toObject().value("path").toString();
    return paths;
}

// A missing filter or list reads as an empty JSON value, so such settings give an empty list and
// no error.
QStringList skippedBuilds(const QJsonObject& settings)
{
    QStringList builds;
    for (const QJsonValue& build : settings.value("filter").toObject().value("skipped_filter").toArray())
        builds << build.toString();
    return builds;
}

// The order of the pairs counts in comparisons, which is how the tests check the place a channel
// takes.
QJsonArray orderingOf(std::initializer_list<QPair<QString, QString>> pairs)
{
    QJsonArray ordering;
    for (const auto& pair : pairs)
        ordering.append(QJsonObject { { "application_id", pair.first }, { "channel_id", pair.second } });
    return ordering;
}

class ToolUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    // The demo feed plus a newer build of another type that supersedes the demo IDE.
    QJsonObject feedWithSuccessor()
    {
        // The change function does nothing; it is the plain demo feed that is wanted here.
        QJsonObject feed = world.demoFeedWith(TOOL, [](QJsonObject&) {});
        QJsonArray entries = feed.value("entries").toArray();
        // Walks the array still held by the feed while the copies go into entries, so the loop
        // does not run over its own additions.
        for (const QJsonValue& value : feed.value("entries").toArray()) {
            QJsonObject entry = value.toObject();
            if (entry.value("id") != TOOL || entry.value("build") != NEWEST || entry.value("package").toObject().value("os") != "linux")
                continue;
            // The copy keeps the package of the demo IDE's newest build, so the successor is
            // downloaded from the same path. A fault set on PACKAGE therefore hits the successor
            // too.
            entry.insert("id", SUCCESSOR);
            entry.insert("name", "Demo IDE Next");
            entry.insert("build", "262.100.1");
            entry.insert("version", "2026.2");
            entry.insert("major_version", QJsonObject { { "name", "2026.2" }, { "order_value", 5 } });
            // This names the demo IDE as the tool being replaced, which makes the copy an update
            // for it and not just another tool.
            entry.insert("supersedes", QJsonArray { QJsonObject { { "id", TOOL } } });
            entries.append(entry);
        }
        feed.insert("entries", entries);
        return feed;
    }

    ManagerWorld world;
};

// Build 1.1 is installed and 1.2 published with a patch between them. The update must fetch that
// patch and not the full archive, keep 1.1 on disk beside 1.2, and lead to exactly one purge.
TEST_F(ToolUpdate, UpdatesInItsChannelByPatchesThenPurgesOnceAfterTheRescan)
{
    ASSERT_TRUE(world.growChain(1));
    ASSERT_TRUE(world.publishChain(2).ok);
    world.refreshModel();
    const QJsonObject tool = world.localTool(CHAIN, "ch-0");
    const QJsonObject offered = tool.value("default_update").toObject();
    ASSERT_EQ(offered.value("feed_item").toObject().value("build").toString(), "1.2");
    ASSERT_TRUE(offered.value("use_patch").toBool());

    // The controller and the recorder are made after the set-up and its refresh, so the purge
    // counted below belongs to this update.
    PurgeOldVersionsController purges(world.manager.get(), world.facade.get(), nullptr);
    MessageRecorder log;
    const int requestsBefore = world.publisher.requests().size();
    world.manager->updateApplication(tool);
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-0"), (QStringList { "1.1", "1.2" }));
    EXPECT_EQ(world.historyActions(CHAIN, "ch-0"), (QStringList { "install", "update" }));
    // The new build comes first in the line, then the one it replaced.
    EXPECT_TRUE(world.handlerLog().contains("first changed demo-chain-tool ch-0 1.2 1.1"));
    EXPECT_TRUE(world.handlerLog().contains("second changed demo-chain-tool ch-0 1.2 1.1"));
    EXPECT_TRUE(world.notifications.infos().contains("demo-chain-tool 1.2 installed"))
        << world.notifications.infos().join('|').toStdString();
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.update demo-chain-tool {\"from\":\"1.1\",\"to\":\"1.2\"}"));
    const QStringList requested = requestPathsAfter(world.publisher, requestsBefore);
    EXPECT_TRUE(requested.contains("/packages/demo-chain-tool-1.1-to-1.2.patch")) << requested.join(' ').toStdString();
    EXPECT_FALSE(requested.contains("/packages/demo-chain-tool-1.2.tar.gz"));
    // The update's rescan rebuilt the model from the new local feed: one silent purge.
    EXPECT_EQ(log.count(QtInfoMsg, "Action: purge old versions"), 1);
    EXPECT_TRUE(world.localTool(CHAIN, "ch-0").value("default_update").isUndefined());
}

// Updating to a build on the skipped list overrides the skip. The list starts as 1.0, 1.2, 1.2;
// every copy of the installed 1.2 has to go, while 1.0 stays although the chain never had it.
TEST_F(ToolUpdate, AnUpdateToASkippedBuildTakesItOutOfTheSkippedList)
{
    ASSERT_TRUE(world.growChain(1));
    ASSERT_TRUE(world.publishChain(2).ok);
    QJsonObject settings = world.channelSettings(CHAIN, "ch-0");
    QJsonObject filter = settings.value("filter").toObject();
    filter.insert("skipped_filter", QJsonArray { "1.0", "1.2", "1.2" });
    settings.insert("filter", filter);
    ASSERT_TRUE(world.writeChannelSettings(CHAIN, "ch-0", settings));
    // The settings were changed on disk behind the model's back, so it has to be read again before
    // the update.
    world.refreshModel();

    world.manager->updateApplication(world.localTool(CHAIN, "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-0"), (QStringList { "1.1", "1.2" }));
    EXPECT_EQ(skippedBuilds(world.channelSettings(CHAIN, "ch-0")), QStringList { "1.0" });
}

// The first call names a path the model does not know, the second a tool that has no newer build
// yet. Their errors are sorted because the order in which the two arrive is not fixed.
TEST_F(ToolUpdate, RefusalsAndFailuresAreShownUnlessQuiet)
{
    ASSERT_TRUE(world.growChain(1));
    world.manager->updateApplication(QJsonObject { { "feed_item", QJsonObject { { "system-install-path", "/nowhere" } } } });
    world.manager->updateApplication(world.localTool(CHAIN, "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());
    QStringList refusals = world.notifications.errors();
    refusals.sort();
    EXPECT_EQ(refusals, (QStringList { "Item not found", "Item to install not found" }));

    // A download that fails (refused: a server error would be asked again):
    // the page's update shows the error, a quiet one (the automatic updates)
    // does not.
    ASSERT_TRUE(world.publishChain(2).ok);
    world.refreshModel();
    // The patch and the full archive both have to fail: with only one of them refused, the update
    // could still succeed through the other.
    ASSERT_TRUE(world.publisher.setFaults({ { "/packages/demo-chain-tool-1.2.tar.gz", QJsonObject { { "status", 403 } } },
        { "/packages/demo-chain-tool-1.1-to-1.2.patch", QJsonObject { { "status", 403 } } } }));
    const std::optional<ApplicationManagerModelLocalEntry> entry = world.holder.modelCopy().findLocalEntry(CHAIN, "ch-0");
    ASSERT_TRUE(entry.has_value());
    const std::optional<InstallItem> update = entry->getDefaultUpdateItem(false, world.local.get());
    ASSERT_TRUE(update.has_value());
    // The two refusals from above are still in the list, so each round compares with the count it
    // started from: the quiet one adds nothing, the other adds one.
    for (const bool quiet : { true, false }) {
        const int shown = world.notifications.errors().size();
        ActionProgress* progress = world.progress.createProgress("Updating", ActionProgress::INDETERMINATE, true);
        // The loop's own variables are captured by value; entry and update are captured by
        // reference and outlive the wait below.
        WorkerThread::runInThread([&, progress, quiet]() { world.manager->updateApplication(*entry, *update, progress, quiet); });
        ASSERT_TRUE(world.waitUntilIdle());
        // Only after the wait, since the worker uses the progress until it ends.
        delete progress;
        EXPECT_EQ(world.notifications.errors().size(), quiet ? shown : shown + 1) << quiet;
    }
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-0"), QStringList { "1.1" });
    EXPECT_FALSE(world.handlerLog().join(' ').contains("changed"));
}

// The old channel stands between two others so that its place can be checked: lite, ide, web must
// become lite, next, web, and not have the successor at the end.
TEST_F(ToolUpdate, ASupersedingUpdateTakesTheOldChannelsPlaceAndSettings)
{
    ASSERT_TRUE(world.publishFeed(feedWithSuccessor()).ok);
    ASSERT_TRUE(world.installTool("demo-lite", NEWEST));
    ASSERT_TRUE(world.installTool(TOOL, NEWEST));
    ASSERT_TRUE(world.installTool("demo-web", NEWEST));
    world.settings->updateSettings([](SelfSettings& s) {
        // Clears what the installs may have put into the ordering, so that the three items stand
        // in a known order.
        s.removeOrdering();
        for (const char* type : { "demo-lite", "demo-ide", "demo-web" })
            s.addItemToOrdering(type, "ch-0", true, "local");
    });
    QJsonObject oldSettings = world.channelSettings(TOOL, "ch-0");
    // A setting with a value of its own shows that the successor's channel took over the old
    // settings and did not start with defaults.
    oldSettings.insert("custom_name", "My IDE");
    ASSERT_TRUE(world.writeChannelSettings(TOOL, "ch-0", oldSettings));
    world.refreshModel();
    const QJsonObject tool = world.localTool(TOOL, "ch-0");
    ASSERT_EQ(tool.value("default_update").toObject().value("feed_item").toObject().value("id").toString(), SUCCESSOR);

    world.manager->updateApplication(tool);
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.buildsOnDisk(SUCCESSOR, "ch-0"), QStringList { "262.100.1" });
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0")));
    EXPECT_EQ(world.settings->getSettings().getOrdering().value("local").toArray(),
        orderingOf({ { "demo-lite", "ch-0" }, { SUCCESSOR, "ch-0" }, { "demo-web", "ch-0" } }));
    EXPECT_EQ(world.channelSettings(SUCCESSOR, "ch-0").value("custom_name").toString(), "My IDE");
    // The successor is reported as a change from the demo IDE's build, although the two have
    // different types; the removal of the old channel follows as an uninstall of its own.
    EXPECT_TRUE(world.handlerLog().contains("first changed demo-ide-next ch-0 262.100.1 " + NEWEST));
    EXPECT_TRUE(world.handlerLog().contains("first uninstalled demo-ide ch-0"));
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.uninstall demo-ide {\"build\":\"" + NEWEST + "\"}"));
}

// The old tool may go only once its successor is installed, so a failed download has to leave it
// in place.
TEST_F(ToolUpdate, AFailedSupersedingUpdateShowsItsErrorAndChangesNothing)
{
    ASSERT_TRUE(world.publishFeed(feedWithSuccessor()).ok);
    ASSERT_TRUE(world.installTool(TOOL, NEWEST));
    world.refreshModel();
    const QJsonObject tool = world.localTool(TOOL, "ch-0");
    // The successor shares this package path with the demo IDE, so the fault has to be set after
    // the demo IDE's own install.
    ASSERT_TRUE(world.publisher.setFaults({ { PACKAGE, QJsonObject { { "status", 404 } } } }));

    world.manager->updateApplication(tool);
    ASSERT_TRUE(world.waitUntilIdle());

    ASSERT_EQ(world.notifications.errors().size(), 1);
    EXPECT_TRUE(world.notifications.errors().first().contains("demo-ide-261.2300.15.tar.gz"))
        << world.notifications.errors().first().toStdString();
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), QStringList { NEWEST });
    EXPECT_EQ(world.buildsOnDisk(SUCCESSOR, "ch-0"), QStringList());
    EXPECT_FALSE(world.handlerLog().join(' ').contains("uninstalled"));
    // The channel the update had allocated is free again.
    const Result<LocalChannel> next = world.local->allocNewChannel(RemoteFeedItem(QJsonObject { { "id", SUCCESSOR } }));
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.value.getChannelId(), "ch-0");
    // The test took this channel itself and has to give it back.
    world.local->releaseChannel(next.value);
}

// Three channels hold the same build 1.1. With the middle one busy, the outer two must reach 1.2,
// which shows that the walk goes on after a skip.
TEST_F(ToolUpdate, UpdateAllSkipsABusyChannelAndUpdatesTheOthers)
{
    ASSERT_TRUE(world.publishChain(1).ok);
    world.refreshModel();
    for (int i = 0; i < 3; ++i) {
        // Each install of the same tool gets a channel of its own: ch-0, ch-1 and ch-2. The wait
        // keeps them one after the other.
        world.manager->installApplication(world.remoteTool(CHAIN), world.remoteItem(CHAIN, "1.1"));
        ASSERT_TRUE(world.waitUntilIdle());
    }
    ASSERT_TRUE(world.publishChain(2).ok);
    world.refreshModel();
    // The second entry of the model is busy with another action.
    const QJsonArray local = world.model().value("local").toArray();
    ASSERT_EQ(local.size(), 3);
    const QString busyKey = local[1].toObject().value("key").toString();
    ASSERT_EQ(busyKey, "local-demo-chain-tool-ch-1");
    const std::optional<ApplicationManagerModelLocalEntry> busy = world.holder.modelCopy().findLocalEntry(CHAIN, "ch-1");
    ASSERT_TRUE(busy.has_value());
    // Registers a foreign action on ch-1. It has to last until the walk is over, so the progress
    // is deleted only after the wait.
    const std::optional<ActionProgress*> held = world.pendingActions.subscribe(busy->getLocalItem(), "Busy", ActionProgress::HIDDEN, false);
    ASSERT_TRUE(held.has_value());
    MessageRecorder log;

    world.manager->updateAllInstalledApplications();
    ASSERT_TRUE(world.waitUntilIdle());
    delete *held;

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-0"), (QStringList { "1.1", "1.2" }));
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-1"), QStringList { "1.1" });
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-2"), (QStringList { "1.1", "1.2" }));
    EXPECT_EQ(log.count(QtInfoMsg, "Update all: skip " + busy->getLocalItem().toDebugString() + " another action is pending"), 1);
    // Update all sends no update event for the single tools. The space at the end of the prefix
    // keeps longer event names, such as the one for a cancelled update, out of the check.
    for (const QString& event : world.statistics.events())
        EXPECT_FALSE(event.startsWith("ambrel.tool.update ")) << event.toStdString();
    EXPECT_FALSE(world.pendingActions.isUnderUpdateAllProgress().has_value());
}

// Two channels wait for the same update. The cancel arrives while the first is downloading; it
// must end that download and keep the second from starting, without an error being shown.
TEST_F(ToolUpdate, CancellingUpdateAllCancelsTheEntryInHandAndStopsTheWalk)
{
    ASSERT_TRUE(world.publishChain(1).ok);
    world.refreshModel();
    for (int i = 0; i < 2; ++i) {
        world.manager->installApplication(world.remoteTool(CHAIN), world.remoteItem(CHAIN, "1.1"));
        ASSERT_TRUE(world.waitUntilIdle());
    }
    ASSERT_TRUE(world.publishChain(2).ok);
    world.refreshModel();
    ASSERT_EQ(world.model().value("local").toArray().size(), 2);
    // The first entry's download hangs until it is cancelled. Both entries
    // would take the same patch.
    const QString patch = "/packages/demo-chain-tool-1.1-to-1.2.patch";
    // The server sends the headers and then stalls, so the download is under way but cannot finish
    // before the cancel. The full archive hangs as well, so falling back to it would not complete
    // the update either.
    const QJsonObject hang { { "stall_after_headers_ms", 60000 } };
    ASSERT_TRUE(world.publisher.setFaults({ { patch, hang }, { "/packages/demo-chain-tool-1.2.tar.gz", hang } }));
    const auto patchRequests = [&]() { return requestPathsAfter(world.publisher, 0).count(patch); };

    world.manager->updateAllInstalledApplications();
    // Waits for the first patch request, so that the cancel hits a running download and not a walk
    // that has yet to begin.
    ASSERT_TRUE(waitUntil([&] { return patchRequests() == 1; }, 60000));
    const QJsonObject running = world.model().value("default_updates").toObject().value("progress").toObject();
    ASSERT_TRUE(running.value("working").toBool());
    // This is the progress of the whole walk, not of the single entry, so the cancel has to be
    // passed on to the download in hand.
    world.progress.cancelProgress(running.value("progress_id").toString());
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.statistics.events().filter("ambrel.tool.update.cancelled"),
        QStringList { "ambrel.tool.update.cancelled demo-chain-tool {\"from\":\"1.1\",\"to\":\"1.2\"}" });
    // The walk ended before the second entry.
    EXPECT_EQ(patchRequests(), 1);
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-0"), QStringList { "1.1" });
    EXPECT_EQ(world.buildsOnDisk(CHAIN, "ch-1"), QStringList { "1.1" });
    EXPECT_FALSE(world.pendingActions.isUnderUpdateAllProgress().has_value());
    // No progress may stay in the model, neither on the whole action nor on an entry, or the tools
    // would go on looking busy.
    EXPECT_FALSE(world.model().value("default_updates").toObject().contains("progress"));
    for (const QJsonValue& entry : world.model().value("local").toArray())
        EXPECT_FALSE(entry.toObject().contains("progress")) << entry.toObject().value("key").toString().toStdString();
}

// The test's own progress occupies the update-all action, so the manager's call has to end with
// one error and not start a second walk.
TEST_F(ToolUpdate, ASecondUpdateAllWhileOneRunsIsRefused)
{
    ActionProgress* running = world.progress.createProgress("Updating all", ActionProgress::HIDDEN, true);
    ASSERT_TRUE(world.pendingActions.subscribeUpdateAll(running).has_value());
    world.refreshModel();
    world.manager->updateAllInstalledApplications();
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.notifications.errors(), QStringList { "Update all action is running" });
    // Deleted after the wait, so that the action stays occupied for the whole call.
    delete running;
}

} // namespace
