/*
 * Follows a tool's JVM options file and plugins folder through install, update, clean-up and
 * uninstall. The fixture registers OstrandSettings as a handler of the manager, so the tests drive
 * the manager and then read what the hook left beside the builds, in <build>.vmoptions and
 * <build>.plugins. The update tests first install the middle build from a feed with older
 * defaults, then write the user's changes, then publish the full feed and update; the two helpers
 * for this share the feed kept in m_fullFeed.
 */
#include "support/ManagerWorld.h"
#include "support/TestFiles.h"

#include "toolconfig/OstrandSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

const QString TOOL = QStringLiteral("demo-ide");
const QString NEWEST = QStringLiteral("261.2300.15");
// Installed after the newest build, this one gets a channel of its own, ch-1, while the middle and
// the newest build follow each other in ch-0.
const QString OLDER_MAJOR = QStringLiteral("253.4100.12");
const QString MIDDLE = QStringLiteral("261.1200.7");

// The file's bytes, or a mark that it is not there.
QByteArray readOrMissing(const QString& path) { return QFile::exists(path) ? readFile(path) : QByteArray("<missing>"); }

// The manager's stack with the IDE settings hook in front of the recording handlers.
class ToolVmOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before start(), so that the hook is in place for the first install.
        world.firstHandlers = { &ideSettings };
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    // The refresh makes a feed published just before visible to remoteItem. The install runs in
    // the background, so the helper returns only when the manager is idle.
    void install(const QString& build)
    {
        world.refreshModel();
        world.manager->installApplication(world.remoteTool(TOOL), world.remoteItem(TOOL, build));
        ASSERT_TRUE(world.waitUntilIdle());
    }

    // Channel ch-0 with the middle build, installed while the newest is not
    // published, from a feed that gives it older defaults than the newest.
    void installMiddleWithOlderDefaults()
    {
        // Only the middle build is changed: its 64-bit defaults become 750m of heap, a code cache
        // of 240m and cache mode "legacy". The defaults of the two builds have to differ, or a
        // merge could not be told from a plain copy of the old file.
        m_fullFeed = world.demoFeedWith(TOOL, [](QJsonObject& entry) {
            if (entry.value("build").toString() != MIDDLE)
                return;
            QJsonObject platform = entry.value("ostrand_platform").toObject();
            platform.insert("vmoptions_content", "-Xms128m\n-Xmx512m\n-XX:ReservedCodeCacheSize=240m\n-Ddemo.cache.mode=legacy");
            platform.insert("vmoptions_64bit_content", "-Xms128m\n-Xmx750m\n-XX:ReservedCodeCacheSize=240m\n-Ddemo.cache.mode=legacy");
            entry.insert("ostrand_platform", platform);
        });
        // The newest build is left out so that it does not exist for the manager yet. The filter
        // looks at the build number alone, not at the tool.
        QJsonObject withoutNewest = m_fullFeed;
        QJsonArray entries;
        for (const QJsonValue& entry : m_fullFeed.value("entries").toArray()) {
            if (entry.toObject().value("build").toString() != NEWEST)
                entries.append(entry);
        }
        withoutNewest.insert("entries", entries);
        ASSERT_TRUE(world.publishFeed(withoutNewest).ok);
        install(MIDDLE);
        ASSERT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-0") + "/" + MIDDLE + "/.feed"));
    }

    // Publishes the newest build and takes it as the channel's update.
    void updateToNewest()
    {
        // Needs installMiddleWithOlderDefaults to have run, as that fills m_fullFeed.
        ASSERT_TRUE(world.publishFeed(m_fullFeed).ok);
        world.refreshModel();
        world.manager->updateApplication(world.localTool(TOOL, "ch-0"));
        ASSERT_TRUE(world.waitUntilIdle());
        ASSERT_EQ(world.notifications.errors(), QStringList());
        // An update leaves the old build on disk, and its options file and plugins folder are
        // still there until a clean-up.
        ASSERT_EQ(world.buildsOnDisk(TOOL, "ch-0"), (QStringList { MIDDLE, NEWEST }));
    }

    // The options file in the user's configuration folder, apart from the one that lies beside
    // each build.
    QString userFile() const { return world.dir.filePath("home/.config/HalvornDemo/DemoIDE/demo-ide64.vmoptions"); }

    // The order of these members counts: items and ideSettings hold pointers into world, so they
    // must be created after it and are destroyed before it.
    ManagerWorld world;
    WorldItems items { &world };
    OstrandSettings ideSettings { &world.histories, &items };

private:
    QJsonObject m_fullFeed;
};

TEST_F(ToolVmOptions, aFreshInstallWritesTheCorrectedDefaultsBesideTheBuild)
{
    install(NEWEST);
    const QString channel = world.channelDir(TOOL, "ch-0");
    ASSERT_TRUE(QFileInfo::exists(channel + "/" + NEWEST + "/.feed"));
    EXPECT_EQ(readOrMissing(channel + "/" + NEWEST + ".vmoptions"),
        QByteArray("-Xms128m\n-Xmx1024m\n-XX:ReservedCodeCacheSize=512m\n-Ddemo.cache.mode=shared\n-Dide.no.platform.update=true\n"));
    // Both recording handlers still see the install, so the settings hook in front of them does
    // not stop the event.
    EXPECT_EQ(world.handlerLog(), (QStringList { "first installed demo-ide ch-0", "second installed demo-ide ch-0" }));
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolVmOptions, theUsersOwnFileIsImportedAndCleanedOnlyOnce)
{
    // Three lines go in. The update switch is taken out of the user's file, which keeps two lines,
    // and stands at the end of the build's file instead. The user's options replace the defaults
    // altogether: no -Xms line appears.
    writeFile(userFile(), "-Xmx3g\n-Dide.no.platform.update=true\n-Dmine=1\n");
    install(NEWEST);
    const QString marker = QFileInfo(userFile()).dir().filePath(".ambrel.user.vmoptions.processed");
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(readOrMissing(userFile()), QByteArray("-Xmx3g\n-Dmine=1\n"));
    EXPECT_EQ(readOrMissing(world.channelDir(TOOL, "ch-0") + "/" + NEWEST + ".vmoptions"),
        QByteArray("-Xmx3g\n-Dmine=1\n-Dide.no.platform.update=true\n"));

    // The next install finds the marker and leaves the user's file as it is.
    writeFile(userFile(), "-Xmx4g\n-Dide.no.platform.update=true\n");
    install(OLDER_MAJOR);
    EXPECT_TRUE(QFileInfo::exists(world.channelDir(TOOL, "ch-1") + "/" + OLDER_MAJOR + "/.feed"));
    // Only the cleaning is skipped the second time. The file is still imported, as the 4g in the
    // new build's options shows.
    EXPECT_EQ(readOrMissing(userFile()), QByteArray("-Xmx4g\n-Dide.no.platform.update=true\n"));
    EXPECT_EQ(readOrMissing(world.channelDir(TOOL, "ch-1") + "/" + OLDER_MAJOR + ".vmoptions"),
        QByteArray("-Xmx4g\n-Dide.no.platform.update=true\n"));
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolVmOptions, anUpdateMergesTheUsersOptionsAndCarriesThePluginsFolderOver)
{
    ASSERT_NO_FATAL_FAILURE(installMiddleWithOlderDefaults());
    const QString channel = world.channelDir(TOOL, "ch-0");
    // The user raised the heap, added an option and a plugin (hidden files too).
    const QString oldPlugins = channel + "/" + MIDDLE + ".plugins";
    // The heap of 2g differs from the old default of 750m and so counts as the user's. The code
    // cache of 240m and the mode "legacy" equal the old defaults and become 512m and "shared".
    writeFile(channel + "/" + MIDDLE + ".vmoptions",
        "-Xms128m\n-Xmx2g\n-XX:ReservedCodeCacheSize=240m\n-Ddemo.cache.mode=legacy\n-Dmine=1\n-Dorva.plugins.path=" + oldPlugins.toUtf8()
            + "\n-Dide.no.platform.update=true\n");
    writeFile(oldPlugins + "/my-plugin/lib/plugin.jar", "jar");
    writeFile(oldPlugins + "/.state", "hidden");

    ASSERT_NO_FATAL_FAILURE(updateToNewest());
    const QString newPlugins = channel + "/" + NEWEST + ".plugins";
    // The user's heap and option stay, the old defaults give way to the new
    // ones, and the plugins folder is the new build's.
    EXPECT_EQ(readOrMissing(channel + "/" + NEWEST + ".vmoptions"),
        "-Xms128m\n-Xmx2g\n-Dmine=1\n-Dide.no.platform.update=true\n-Ddemo.cache.mode=shared\n-XX:ReservedCodeCacheSize=512m\n"
        "-Dorva.plugins.path="
            + newPlugins.toUtf8() + "\n");
    EXPECT_EQ(readOrMissing(newPlugins + "/my-plugin/lib/plugin.jar"), QByteArray("jar"));
    EXPECT_EQ(readOrMissing(newPlugins + "/.state"), QByteArray("hidden"));

    // Cleaning the old build up takes its plugins folder and its options
    // file, and nothing else.
    world.manager->purgeOldVersions(false);
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_EQ(world.buildsOnDisk(TOOL, "ch-0"), QStringList { NEWEST });
    EXPECT_FALSE(QFileInfo::exists(oldPlugins));
    EXPECT_FALSE(QFileInfo::exists(channel + "/" + MIDDLE + ".vmoptions"));
    EXPECT_TRUE(QFileInfo::exists(newPlugins + "/my-plugin/lib/plugin.jar"));
    EXPECT_TRUE(QFileInfo::exists(channel + "/" + NEWEST + ".vmoptions"));

    // Uninstalling the channel takes the plugins folder with it.
    world.refreshModel();
    // The row is read after a refresh, when the old build has already been cleaned up.
    world.manager->uninstallApplication(world.localTool(TOOL, "ch-0"));
    ASSERT_TRUE(world.waitUntilIdle());
    EXPECT_FALSE(QFileInfo::exists(channel));
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

TEST_F(ToolVmOptions, anUpdateLeavesAUserWithItsOwnConfigFolderWithoutPluginsFolder)
{
    ASSERT_NO_FATAL_FAILURE(installMiddleWithOlderDefaults());
    const QString channel = world.channelDir(TOOL, "ch-0");
    const QByteArray config = world.dir.filePath("home/my-ide-config").toUtf8();
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(config)));
    // With -Dorva.config.path the user has chosen a configuration folder, so the update must
    // neither create a plugins folder beside the new build nor add a path to one.
    writeFile(
        channel + "/" + MIDDLE + ".vmoptions", "-Xms128m\n-Xmx750m\n-Dorva.config.path=" + config + "\n-Dide.no.platform.update=true\n");
    // The old build does have plugins, so their absence after the update comes from the option and
    // not from an empty source.
    writeFile(channel + "/" + MIDDLE + ".plugins/my-plugin/lib/plugin.jar", "jar");

    ASSERT_NO_FATAL_FAILURE(updateToNewest());
    EXPECT_FALSE(QFileInfo::exists(channel + "/" + NEWEST + ".plugins"));
    const QByteArray options = readOrMissing(channel + "/" + NEWEST + ".vmoptions");
    EXPECT_TRUE(options.contains("-Dorva.config.path=" + config + "\n")) << options.toStdString();
    EXPECT_FALSE(options.contains("orva.plugins.path")) << options.toStdString();
}

} // namespace
