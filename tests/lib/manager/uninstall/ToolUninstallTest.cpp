/*
 * Checks what goes and what stays when tools are uninstalled or their old builds purged, on a real
 * folder tree in a fresh ManagerWorld for each test. A test installs or places tools, refreshes
 * the model, hands a model entry to the manager and waits until the world is idle before it looks
 * at the results. Those are read from several sides: the disk, the stored ordering, the handler
 * log, the statistics and the errors shown. Refused and failed actions must leave these as they
 * were, apart from the one error.
 */
#include "support/ManagerWorld.h"

#include "support/LocalPublisher.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString TOOL = QStringLiteral("demo-ide");
const QString CHAIN_TOOL = QString::fromLatin1(ManagerWorld::CHAIN_TOOL);
const QString NEWEST = QStringLiteral("261.2300.15");
const QString MIDDLE = QStringLiteral("261.1200.7");

// Builds the array in the form the settings store it, so a comparison covers the members and their
// order at once.
QJsonArray orderingOf(std::initializer_list<QPair<QString, QString>> pairs)
{
    QJsonArray ordering;
    for (const auto& pair : pairs)
        ordering.append(QJsonObject { { "application_id", pair.first }, { "channel_id", pair.second } });
    return ordering;
}

class ToolUninstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    // Reads only the lines of the first handler, so a build reported to both handlers counts once.
    // The build is the last word of the line: one that ends in " 1.1" gives "1.1". Sorting makes
    // the result independent of the order of removal.
    QStringList removedBuilds() const
    {
        QStringList removed;
        for (const QString& line : world.handlerLog()) {
            if (line.startsWith("first removed "))
                removed << line.section(' ', -1);
        }
        removed.sort();
        return removed;
    }

    ManagerWorld world;
};

// Two tools share the "local" ordering so that the test can tell removing one item from clearing
// the list: demo-lite has to keep its place, its folder and its model entry.
TEST_F(ToolUninstall, UninstallRemovesTheChannelItsOrderingAndHistory)
{
    ASSERT_TRUE(world.installTool(TOOL, NEWEST));
    ASSERT_TRUE(world.installTool("demo-lite", NEWEST));
    world.settings->updateSettings([](SelfSettings& s) {
        s.addItemToOrdering("demo-lite", "ch-0", true, "local");
        s.addItemToOrdering(TOOL, "ch-0", true, "local");
    });
    world.refreshModel();

    world.manager->uninstallApplication(world.localTool(TOOL, "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());

    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(world.channelDir(TOOL, "ch-0")));
    EXPECT_EQ(world.settings->getSettings().getOrdering().value("local").toArray(), orderingOf({ { "demo-lite", "ch-0" } }));
    EXPECT_TRUE(world.handlerLog().contains("first uninstalled demo-ide ch-0"));
    EXPECT_TRUE(world.handlerLog().contains("second uninstalled demo-ide ch-0"));
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.uninstall demo-ide {\"build\":\"" + NEWEST + "\"}"));
    // The test does not refresh the model after the uninstall, so the entry has to be gone through
    // the uninstall's own work.
    EXPECT_TRUE(world.localTool(TOOL, "ch-0").isEmpty());
    EXPECT_FALSE(world.localTool("demo-lite", "ch-0").isEmpty());
}

// The removal fails on disk, so everything that would follow it has to be left out: the ordering,
// the history file and the build stay, and no handler hears of an uninstall.
TEST_F(ToolUninstall, AFailedUninstallKeepsOrderingAndHistory)
{
    ASSERT_TRUE(world.installTool(TOOL, NEWEST));
    world.settings->updateSettings([](SelfSettings& s) { s.addItemToOrdering(TOOL, "ch-0", true, "local"); });
    world.refreshModel();
    const QJsonObject tool = world.localTool(TOOL, "ch-0");
    // The unprivileged user may read the tree but not remove the channel.
    QFile::setPermissions(world.dir.path(), QFile::permissions(world.dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    {
        // Removing a directory needs write access to its parent, so the folder above the channel
        // is the one to lock. The object lives for this block only, which therefore has to include
        // the wait for the uninstall.
        ReadOnlyFolder locked(QFileInfo(world.channelDir(TOOL, "ch-0")).absolutePath());
        if (!locked.isEffective())
            GTEST_SKIP() << "cannot act as an unprivileged user here";
        world.manager->uninstallApplication(tool);
        ASSERT_TRUE(world.waitUntilIdle());
    }
    ASSERT_EQ(world.notifications.errors().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/" + NEWEST + "/.feed"));
    EXPECT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/.history.json"));
    EXPECT_EQ(world.settings->getSettings().getOrdering().value("local").toArray(), orderingOf({ { TOOL, "ch-0" } }));
    // Joining the log lets one search cover the lines of both handlers.
    EXPECT_FALSE(world.handlerLog().join(' ').contains("uninstalled"));
}

// An update of a detected tool does not touch its folder: it installs the newest build into a
// managed channel, ch-0. From then on there are two copies, and the uninstall of the detected one
// must remove its folder and leave ch-0 alone.
TEST_F(ToolUninstall, ADetectedToolIsReinstalledBesideItAndUninstalledFromItsFolder)
{
    const QString folder = world.placeDetectedTool(MIDDLE);
    ASSERT_FALSE(folder.isEmpty());
    world.refreshModel();
    const QJsonArray manual = world.model().value("manual").toArray();
    ASSERT_EQ(manual.size(), 1);
    const QJsonObject detected = manual.first().toObject();

    world.manager->updateLocalApplication(detected);
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), QStringList { NEWEST });
    const QJsonObject filter = world.channelSettings(TOOL, "ch-0").value("filter").toObject();
    EXPECT_EQ(filter.value("application_type").toString(), TOOL);
    // The new channel follows the tool type alone and is not tied to a version.
    EXPECT_FALSE(filter.contains("version_filter"));
    EXPECT_EQ(world.channelSettings(TOOL, "ch-0").value("install_automatically"), QJsonValue(false));
    EXPECT_TRUE(world.statistics.events().contains("ambrel.tool.reinstall demo-ide {\"old\":\"" + NEWEST + "\"}"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/build.txt"));

    world.refreshModel();
    // The entry taken from the model before the reinstall must still find its counterpart in the
    // refreshed one.
    const std::optional<ApplicationManagerModelLocalEntry> entry = world.holder.modelCopy().findLocalEntry(detected);
    ASSERT_TRUE(entry.has_value());
    const QString detectedChannel = entry->getChannelId();
    // The channel id of a detected tool is taken from its entry, not written out as "ch-0" is. The
    // item is added so that the check for an empty "manual" ordering below has something to show.
    world.settings->updateSettings([&](SelfSettings& s) { s.addItemToOrdering(TOOL, detectedChannel, true, "manual"); });
    world.manager->uninstallApplication(world.model().value("manual").toArray().first().toObject());
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(world.settings->getSettings().getOrdering().value("manual").toArray().isEmpty());
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), QStringList { NEWEST });
}

TEST_F(ToolUninstall, ADetectedToolThatCannotBeRemovedIsRefused)
{
    const QString folder = world.placeDetectedTool(MIDDLE);
    ASSERT_FALSE(folder.isEmpty());
    world.refreshModel();
    const QJsonArray manual = world.model().value("manual").toArray();
    ASSERT_EQ(manual.size(), 1);
    QFile::setPermissions(world.dir.path(), QFile::permissions(world.dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    {
        // Here the tool's own folder is the one to be removed, so its parent is locked.
        ReadOnlyFolder locked(QFileInfo(folder).absolutePath());
        if (!locked.isEffective())
            GTEST_SKIP() << "cannot act as an unprivileged user here";
        world.manager->uninstallApplication(manual.first().toObject());
        ASSERT_TRUE(world.waitUntilIdle());
    }
    // Acting unprivileged through the effective id only, the permission check
    // (which asks with the real id) may pass and the removal itself refuse;
    // either way the user is told and nothing changes.
    ASSERT_EQ(world.notifications.errors().size(), 1);
    // Both possible refusals name the tool, so the test looks for the name and not for the whole
    // message.
    EXPECT_TRUE(world.notifications.errors().first().contains("Demo IDE")) << world.notifications.errors().first().toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/build.txt"));
    EXPECT_TRUE(world.handlerLog().isEmpty());
    EXPECT_TRUE(world.statistics.events().isEmpty());
}

// Replaces the permission check, so this refusal does not depend on the user the tests run as and
// its full message can be compared.
TEST_F(ToolUninstall, ADetectedToolThatMayNotBeRemovedIsRefusedBeforeAnythingStarts)
{
    const QString folder = world.placeDetectedTool(MIDDLE);
    ASSERT_FALSE(folder.isEmpty());
    world.refreshModel();
    const QJsonArray manual = world.model().value("manual").toArray();
    ASSERT_EQ(manual.size(), 1);
    const QJsonObject tool = manual.first().toObject();
    const std::optional<ApplicationManagerModelLocalEntry> entry = world.holder.modelCopy().findLocalEntry(tool);
    ASSERT_TRUE(entry.has_value());
    const LocalFeedItem detected = entry->getLocalItem();
    world.settings->updateSettings([&](SelfSettings& s) { s.addItemToOrdering(TOOL, detected.getChannelId(), true, "manual"); });
    const QJsonArray orderingBefore = world.settings->getSettings().getOrdering().value("manual").toArray();
    // As if the folder or the one above it were not the user's to change.
    QStringList asked;
    // Notes each folder it is asked about and turns down detected tools only. It refers to a local
    // list, which has to outlive the calls to the check.
    world.manager->setUninstallCheck([&asked](const LocalFeedItem& item) {
        asked << item.getInstallDir();
        return !item.isDetected();
    });

    world.manager->uninstallApplication(tool);
    // Looked at before the wait: this shows that the refusal came within the call and left no
    // action registered. After the wait, an action that had started and ended would look the same.
    EXPECT_FALSE(world.pendingActions.isUnderProgress(detected).has_value());
    ASSERT_TRUE(world.waitUntilIdle());

    // The list has one element, so the check was asked exactly once, and about the tool's own
    // folder.
    EXPECT_EQ(asked, QStringList { folder });
    EXPECT_EQ(world.notifications.errors(),
        QStringList { "Cannot uninstall " + detected.getFeedItem().getPresentableFullNameAndVersion() + ": its folder " + folder
            + " or the folder above it is not writable" });
    EXPECT_TRUE(QFileInfo::exists(folder + "/build.txt"));
    EXPECT_EQ(world.settings->getSettings().getOrdering().value("manual").toArray(), orderingBefore);
    EXPECT_TRUE(world.handlerLog().isEmpty());
    EXPECT_TRUE(world.statistics.events().isEmpty());
}

// Starts with builds 1.1 to 1.5. Depth 3 removes 1.1 and 1.2, depth 2 then removes 1.3, and a
// second purge at depth 2 finds nothing to do. The page's purge ignores the depth, which is still
// 2, and removes 1.4 as well.
TEST_F(ToolUninstall, ASilentPurgeKeepsTheRollbackDepthAndAPagePurgeOneBuild)
{
    ASSERT_TRUE(world.growChain(5));
    // Depth, builds kept: the current build (1.5), the instant-rollback
    // build (1.4), then the most recently active others.
    const struct {
        int depth;
        QStringList kept;
    } silentPurges[] = {
        { 3, { "1.3", "1.4", "1.5" } },
        { 2, { "1.4", "1.5" } },
        // No more builds than the depth: nothing claimed or removed.
        { 2, { "1.4", "1.5" } },
    };
    // The rounds build on each other, so their order matters. The refresh gives the next round a
    // model of the builds that are left.
    for (const auto& purge : silentPurges) {
        world.setRollbackDepth(purge.depth);
        world.manager->purgeOldVersions(true);
        ASSERT_TRUE(world.waitUntilIdle());
        world.refreshModel();
        EXPECT_EQ(world.buildsOnDisk(CHAIN_TOOL, "ch-0"), purge.kept) << purge.depth;
    }
    EXPECT_EQ(removedBuilds(), (QStringList { "1.1", "1.2", "1.3" }));

    // The silent purges tell nothing; the page's purge keeps only the current
    // build, whatever the depth, and first names the build that goes and
    // afterwards what went and what that freed.
    QStringList removed;
    // Zero could be a real size, so -1 marks that the signal has not come yet.
    qint64 freed = -1;
    // The lambda writes to locals of this test and stays connected as long as the manager lives,
    // so no purge may still be running when the test body returns.
    QObject::connect(world.manager.get(), &ApplicationManager::oldVersionsRemoved, [&](const QStringList& builds, qint64 bytes) {
        removed = builds;
        freed = bytes;
    });
    // Taken before the purge, because afterwards the list is empty; the signal has to report these
    // same names.
    const QStringList named = world.manager->getOldVersions();
    ASSERT_EQ(named.size(), 1);
    EXPECT_TRUE(named.first().endsWith(" build 1.4")) << named.first().toStdString();
    world.manager->purgeOldVersions(false);
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.buildsOnDisk(CHAIN_TOOL, "ch-0"), QStringList { "1.5" });
    EXPECT_EQ(removedBuilds(), (QStringList { "1.1", "1.2", "1.3", "1.4" }));
    EXPECT_EQ(world.notifications.errors(), QStringList());
    // Being idle is not taken as proof that the signal has arrived, so the test polls for it
    // before it reads either value.
    ASSERT_TRUE(waitUntil([&] { return freed >= 0; }));
    EXPECT_EQ(removed, named);
    EXPECT_GT(freed, 0);
    world.refreshModel();
    EXPECT_EQ(world.manager->getOldVersions(), QStringList());
}

TEST_F(ToolUninstall, APagePurgeWhileAnotherRunsIsRefusedAndLeavesNoProgress)
{
    // Occupies the purge action with a progress of the test's own, so the manager's purge meets
    // one that is already running.
    ActionProgress* running = world.progress.createProgress("Held by the test", ActionProgress::HIDDEN, true);
    ASSERT_TRUE(world.pendingActions.subscribePurgeOld(running).has_value());
    world.manager->purgeOldVersions(false);
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.notifications.errors(), QStringList { "Purge old versions action is running" });
    // Goes before the total is worked out, so that a progress still found there would come from
    // the refused purge.
    delete running;

    QStringList shown;
    QObject::connect(&world.progress, &ProgressManager::progressUpdate,
        [&shown](const QJsonObject& total) { shown << QString::fromUtf8(QJsonDocument(total).toJson()); });
    // Asks for the total by hand, so that a progress left behind by the refused purge would appear
    // in the JSON under its title.
    world.progress.calculateTotalProgress();
    EXPECT_FALSE(shown.join(' ').contains("Removing the older versions")) << shown.join(' ').toStdString();
}

} // namespace
