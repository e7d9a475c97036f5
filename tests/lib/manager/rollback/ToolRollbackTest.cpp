/*
 * Takes a tool with a chain of builds back to an older one and checks what that leaves behind:
 * builds on disk, history, hook calls, statistics and the channel's list of skipped builds. A
 * rollback returns to a build that is still on disk, a downgrade installs an older one from the
 * feed; both then skip the build they left, so that it is not offered again. The manager is driven
 * with the page's row from localTool, which the tests read again after a refresh. The last two
 * tests fill the skip list directly.
 */
#include "support/ManagerWorld.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

const QString TOOL = QString::fromLatin1(ManagerWorld::CHAIN_TOOL);

// Reads the list under filter.skipped_filter. A missing key on the way gives an empty list, so
// this also works on settings without a filter.
QStringList skippedBuilds(const QJsonObject& settings)
{
    QStringList builds;
    for (const QJsonValue& build : settings.value("filter").toObject().value("skipped_filter").toArray())
        builds << build.toString();
    return builds;
}

// Gives an empty text when the row does not have the item.
QString buildOf(const QJsonValue& pageItem) { return pageItem.toObject().value("feed_item").toObject().value("build").toString(); }

class ToolRollback : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    ManagerWorld world;
};

TEST_F(ToolRollback, RollbackNeedsTheDepthThenRemovesTheCurrentBuildAndSkipsIt)
{
    // Three builds, 1.1 to 1.3, with 1.3 as the current one, so the instant rollback leads to 1.2.
    ASSERT_TRUE(world.growChain(3));
    const QJsonObject tool = world.localTool(TOOL, "ch-0");
    ASSERT_EQ(buildOf(tool.value("instant_rollback")), "1.2");

    // Fewer builds on disk than the depth: refused, although there is an
    // instant-rollback build.
    world.setRollbackDepth(5);
    // Three builds are fewer than the depth of 5. This refusal leaves the one error that is still
    // counted after the successful rollback below.
    world.manager->rollbackApplication(tool);
    EXPECT_EQ(world.notifications.errors(), QStringList { "No items to rollback" });

    // The builds' own JVM options files and plugins folders beside them.
    const QString channel = world.channelDir(TOOL, "ch-0");
    // Only the build to be removed and the one to go back to get such files. Each options file is
    // closed at the end of its pass, so its content is on disk before the rollback.
    for (const QString& build : QStringList { "1.2", "1.3" }) {
        QFile options(channel + "/" + build + ".vmoptions");
        ASSERT_TRUE(options.open(QIODevice::WriteOnly) && options.write("-Xmx2g\n") > 0);
        ASSERT_TRUE(QDir().mkpath(channel + "/" + build + ".plugins/demo"));
    }

    // With a depth of 2 the three builds are enough, and the same row can be used again, as the
    // refusal changed nothing on disk.
    world.setRollbackDepth(2);
    world.manager->rollbackApplication(tool);
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors().size(), 1);
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), (QStringList { "1.1", "1.2" }));
    // The removed build's own files went with it; those of the build rolled back to stay.
    EXPECT_FALSE(QFileInfo::exists(channel + "/1.3.vmoptions"));
    EXPECT_FALSE(QFileInfo::exists(channel + "/1.3.plugins"));
    EXPECT_TRUE(QFileInfo::exists(channel + "/1.2.vmoptions"));
    EXPECT_TRUE(QFileInfo::exists(channel + "/1.2.plugins/demo"));
    EXPECT_EQ(world.historyActions(TOOL, "ch-0"), (QStringList { "install", "update", "update", "rollback" }));
    EXPECT_EQ(skippedBuilds(world.channelSettings(TOOL, "ch-0")), QStringList { "1.3" });
    const QStringList hooks = world.handlerLog();
    EXPECT_TRUE(hooks.contains("first removed demo-chain-tool ch-0 1.3"));
    // A "changed" line names the build now in use first and the one before it second.
    EXPECT_TRUE(hooks.contains("second changed demo-chain-tool ch-0 1.2 1.3"));
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.rollback demo-chain-tool {\"from\":\"1.3\",\"to\":\"1.2\"}"));

    // The build left is no longer offered as the update.
    world.refreshModel();
    const QJsonObject after = world.localTool(TOOL, "ch-0");
    EXPECT_EQ(buildOf(after.value("default_open_item")), "1.2");
    // The feed still has 1.3, so it is the skip list that keeps it from coming back as an update.
    EXPECT_TRUE(after.value("default_update").isUndefined());
}

TEST_F(ToolRollback, ARollbackWhoseBuildCannotBeRemovedSaysSoAndKeepsIt)
{
    ASSERT_TRUE(world.growChain(3));
    const QJsonObject tool = world.localTool(TOOL, "ch-0");
    ASSERT_EQ(buildOf(tool.value("instant_rollback")), "1.2");
    // A process running from the current build keeps it on disk.
    QProcess running;
    // The working directory is what ties the process to the build; the program itself lies
    // elsewhere.
    running.setWorkingDirectory(world.channelDir(TOOL, "ch-0") + "/1.3");
    running.start("sleep", { "120" });
    ASSERT_TRUE(running.waitForStarted());
    // Ends the process on every way out of the test, a failed ASSERT included. The guard is
    // declared after the process and so runs before the process object is destroyed.
    const auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished();
    });

    // The page shows the failure on the row, from the action's progress.
    QStringList progressErrors;
    // Connected before the rollback, so that updates sent while it runs are not missed. The same
    // error may come with several updates, which is why only the first one is compared below.
    QObject::connect(&world.progress, &ProgressManager::progressUpdate, [&](const QJsonObject& total) {
        for (const QJsonValue action : total.value("subprogress").toArray())
            if (!action.toObject().value("error").toString().isEmpty())
                progressErrors << action.toObject().value("error").toString();
    });

    world.manager->rollbackApplication(tool);
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(),
        QStringList { "Cannot uninstall the old version: demo-chain-tool 1.3  is still running. Will not remove it." });
    // The progress signal may arrive after the manager is idle, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return !progressErrors.isEmpty(); }, 30000));
    EXPECT_EQ(progressErrors.value(0), world.notifications.errors().value(0));
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), (QStringList { "1.1", "1.2", "1.3" }));
    // The history gets no "rollback" entry when the build could not be removed.
    EXPECT_EQ(world.historyActions(TOOL, "ch-0"), (QStringList { "install", "update", "update" }));
    // The rest of the rollback still happens: hooks, skip, statistics.
    const QStringList hooks = world.handlerLog();
    EXPECT_FALSE(hooks.join('|').contains(" removed ")) << hooks.join('|').toStdString();
    EXPECT_TRUE(hooks.contains("first changed demo-chain-tool ch-0 1.2 1.3"));
    EXPECT_EQ(skippedBuilds(world.channelSettings(TOOL, "ch-0")), QStringList { "1.3" });
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.rollback demo-chain-tool {\"from\":\"1.3\",\"to\":\"1.2\"}"));
    // The failed removal must still free the channel, whose key is made of the type and the
    // channel id.
    EXPECT_FALSE(world.pendingActions.getPendingProgress("local-" + TOOL + "$$ch-0").has_value());
}

TEST_F(ToolRollback, DowngradeInstallsTheOlderBuildAndRemovesAndSkipsTheNewer)
{
    ASSERT_TRUE(world.growChain(2));
    // Removes 1.1 from disk, so that the older build has to be installed again and the row offers
    // it as a downgrade.
    world.manager->purgeOldVersions(false);
    ASSERT_TRUE(world.waitUntilIdle());
    world.refreshModel();
    const QJsonObject tool = world.localTool(TOOL, "ch-0");
    ASSERT_EQ(world.buildsOnDisk(TOOL, "ch-0"), QStringList { "1.2" });
    ASSERT_EQ(buildOf(tool.value("downgrade")), "1.1");
    // Growing the chain may have left messages of its own; only those after this count are
    // compared.
    const int infosBefore = world.notifications.infos().size();

    world.manager->downgradeApplication(tool);
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.notifications.infos().mid(infosBefore), QStringList { "demo-chain-tool 1.1 installed" });
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), QStringList { "1.1" });
    EXPECT_EQ(world.historyActions(TOOL, "ch-0"), (QStringList { "install", "update", "downgrade" }));
    world.refreshModel();
    // Compared again after the refresh: reading the builds from disk must not add an entry for the
    // change already recorded.
    EXPECT_EQ(world.historyActions(TOOL, "ch-0"), (QStringList { "install", "update", "downgrade" }));
    EXPECT_EQ(skippedBuilds(world.channelSettings(TOOL, "ch-0")), QStringList { "1.2" });
    EXPECT_TRUE(world.handlerLog().contains("first removed demo-chain-tool ch-0 1.2"));
    EXPECT_TRUE(world.handlerLog().contains("first changed demo-chain-tool ch-0 1.1 1.2"));
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.downgrade demo-chain-tool {\"from\":\"1.2\",\"to\":\"1.1\"}"));
}

TEST_F(ToolRollback, SkipAddsTheDefaultUpdateToTheSkippedBuildsEvenTwice)
{
    ASSERT_TRUE(world.growChain(1));
    // Build 1.2 is now published but not installed, which makes it the default update that can be
    // skipped.
    ASSERT_TRUE(world.publishChain(2).ok);
    world.refreshModel();
    world.manager->skipDefaultUpdateItem(world.localTool(TOOL, "ch-0"));
    EXPECT_EQ(skippedBuilds(world.channelSettings(TOOL, "ch-0")), QStringList { "1.2" });
    world.refreshModel();
    EXPECT_TRUE(world.localTool(TOOL, "ch-0").value("default_update").isUndefined());
    // After the skip there is no default update left, so the second try ends in an error and does
    // not touch the list.
    world.manager->skipDefaultUpdateItem(world.localTool(TOOL, "ch-0"));
    EXPECT_EQ(world.notifications.errors(), QStringList { "Item to skip not found" });

    // Skipping a build the list holds appends it again.
    const std::optional<ApplicationManagerModelLocalEntry> entry = world.holder.modelCopy().findLocalEntry(TOOL, "ch-0");
    ASSERT_TRUE(entry.has_value());
    // Called directly, skipUpdate does not look for the build in the list first, so 1.2 stands
    // there twice. An id and a build are enough for the item to skip.
    world.manager->skipUpdate(*entry, RemoteFeedItem(QJsonObject { { "id", TOOL }, { "build", "1.2" } }));
    EXPECT_EQ(skippedBuilds(world.channelSettings(TOOL, "ch-0")), (QStringList { "1.2", "1.2" }));
}

TEST_F(ToolRollback, SkipOnAChannelWithoutFilterWritesAnEmptyTypeAndTheBuild)
{
    ASSERT_TRUE(world.growChain(1));
    // Writes settings that have a name but no "filter" object, so the skip has to create one.
    ASSERT_TRUE(world.writeChannelSettings(TOOL, "ch-0", QJsonObject { { "custom_name", "Mine" } }));
    world.refreshModel();
    const std::optional<ApplicationManagerModelLocalEntry> entry = world.holder.modelCopy().findLocalEntry(TOOL, "ch-0");
    ASSERT_TRUE(entry.has_value());
    world.manager->skipUpdate(*entry, RemoteFeedItem(QJsonObject { { "id", TOOL }, { "build", "1.2" } }));

    const QJsonObject written = world.channelSettings(TOOL, "ch-0");
    // The skip adds to the settings it finds, so the user's own name for the channel is kept.
    EXPECT_EQ(written.value("custom_name").toString(), "Mine");
    EXPECT_EQ(written.value("filter").toObject().value("application_type").toString(), "");
    EXPECT_EQ(skippedBuilds(written), QStringList { "1.2" });
}

} // namespace
