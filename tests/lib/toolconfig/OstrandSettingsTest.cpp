/*
 * Tests how OstrandSettings prepares the options file and the plugins folder of a build when it is
 * installed, changed or removed. The options text comes from the build's own file, another build
 * of the channel, the user's file or the feed's defaults, and is then corrected: the heap is
 * raised to the 64-bit default, incompatible options go and the update property is added. Plugins
 * are copied afterwards and their folder is entered in the same file. The fixture supplies builds
 * in a temporary folder, with an item list and histories that decide which other builds count.
 */
#include "toolconfig/OstrandSettings.h"

#include "foundation/OS.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "inventory/LocalFeedItemsProvider.h"
#include "toolconfig/VmOptionsEditor.h"

#include "TextFiles.h"
#include "support/MessageRecorder.h"
#include "support/QtPrinters.h"
#include "support/ScopedPlatformOverride.h"
#include "support/Win32IntegrationTestBackend.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Supplies the list of installed items from a public field, so a test can fill it after the
// settings object has taken its pointer.
class FixedItems final : public LocalFeedItemsProvider {
public:
    QList<LocalFeedItem> getLocalDetectedFeed() const override { return {}; }
    QList<LocalFeedItem> getLocalInstalledFeed() const override { return installed; }
    QList<LocalFeedItem> installed;
};

// Plain and 64-bit texts differ in the heap, and old and new ones in heap and cache size. An
// expected value such as 750m or 1024m therefore shows which text it came from.
const QString OLD_PLAIN = "-Xms128m\n-Xmx512m\n-XX:Cache=240m";
const QString OLD_64 = "-Xms128m\n-Xmx750m\n-XX:Cache=240m";
const QString NEW_PLAIN = "-Xms128m\n-Xmx768m\n-XX:Cache=512m";
const QString NEW_64 = "-Xms128m\n-Xmx1024m\n-XX:Cache=512m";

class OstrandSettingsTest : public ::testing::Test {
protected:
    OstrandSettingsTest() { QDir().mkpath(channelDir()); }

    QString channelDir(const QString& channel = "ch-0") const { return dir.filePath("apps/demo-ide/" + channel); }

    // An installed build of the demo IDE; data replaces the platform data.
    LocalFeedItem build(
        const QString& number, const QString& plain, const QString& wide, const QString& channel = "ch-0", QJsonObject data = QJsonObject())
    {
        // Without explicit data the item gets the standard platform section. The incompatible list
        // is copied at this point, so a test must fill it before calling build. With explicit
        // data, the plain and wide texts are ignored.
        if (data.isEmpty()) {
            data = { { "vmoptions_content", plain }, { "vmoptions_64bit_content", wide },
                { "user_vmoptions_path", "%XDG_CONFIG_HOME%/Demo/demo-ide64.vmoptions" }, { "incompatible_vmoptions", incompatible } };
        }
        const QJsonObject entry { { "id", "demo-ide" }, { "version", number }, { "build", number }, { "ostrand_platform", data } };
        const QString installDir = channelDir(channel) + "/" + number;
        QDir().mkpath(installDir + "/bin");
        return LocalFeedItem::localApplication(entry, installDir, installDir, channel);
    }

    // The path depends on neither channel nor build, so builds in different channels share this
    // one file.
    QString userFile() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Demo/demo-ide64.vmoptions";
    }

    QTemporaryDir dir;
    QJsonArray incompatible;
    FixedItems items;
    LocalApplicationsHistoryHolder histories;
    // Declared last because it takes pointers to the two members above, which must be built before
    // it and outlive it.
    OstrandSettings settings { &histories, &items };
};

TEST_F(OstrandSettingsTest, channelFilesLieBesideTheBuildFolder)
{
    const LocalFeedItem item = build("193.5662.53", OLD_PLAIN, OLD_64);
    // The file is named after the build folder and lies next to it, so each build has its own and
    // deleting the folder leaves it in place.
    EXPECT_EQ(OstrandSettings::getChannelVmOptionsPath(item), channelDir() + "/193.5662.53.vmoptions");
    const Result<std::optional<QString>> user = OstrandSettings::getUserVmOptionsPath(item);
    ASSERT_TRUE(user.ok);
    EXPECT_EQ(user.value, std::optional<QString>(userFile()));
}

TEST_F(OstrandSettingsTest, userOptionsPatternsExpandTheirPlaceholders)
{
    // These variables belong to the whole process, which is why APPDATA is cleared again at the
    // end of the test.
    qputenv("APPDATA", "/appdata");
    qunsetenv("LOCALAPPDATA");
    struct Case {
        QJsonObject data;
        std::optional<QString> path;
    };
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // A 64-bit pattern that is not empty wins over the plain one; an empty one falls back to it.
    // An unset variable expands to nothing, so the third pattern becomes "/appdata//x". Platform
    // data without either pattern is a success without a path.
    const QList<Case> cases {
        { { { "user_vmoptions_path", "%HOME%/a" }, { "user_vmoptions_64bit_path", "%HOME%/b" } }, QString(QDir::homePath() + "/b") },
        { { { "user_vmoptions_path", "%XDG_CONFIG_HOME%/a" }, { "user_vmoptions_64bit_path", "" } }, QString(config + "/a") },
        { { { "user_vmoptions_path", "%APPDATA%/%LOCALAPPDATA%/x" } }, QString("/appdata//x") },
        { { { "java_path", "x" } }, std::nullopt },
    };
    for (const Case& c : cases) {
        const Result<std::optional<QString>> path = OstrandSettings::getUserVmOptionsPath(build("1", "", "", "ch-0", c.data));
        ASSERT_TRUE(path.ok);
        EXPECT_EQ(path.value, c.path);
    }
    // Here the platform data itself is missing, and that is an error instead of an empty result.
    const QJsonObject plain { { "id", "demo-lite" }, { "build", "1" } };
    const Result<std::optional<QString>> none
        = OstrandSettings::getUserVmOptionsPath(LocalFeedItem::localApplication(plain, channelDir() + "/x", channelDir() + "/x", "ch-0"));
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.error, "getUserVmOptionsPath: ostrand section wasn't found in feed item");
    qunsetenv("APPDATA");
}

TEST_F(OstrandSettingsTest, aFreshInstallWritesTheCorrected64BitDefaults)
{
    // The first entry removes "-XX:Cache=240m" although it names just the start of the line. The
    // empty entry must be ignored, because as a prefix it would match every line.
    incompatible = QJsonArray { "-XX:Cache", "" };
    const LocalFeedItem item = build("1.0", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(item)), QByteArray("-Xms128m\n-Xmx750m\n-Dide.no.platform.update=true\n"));
    // With no user file to clean, no marker is left either.
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::userVmOptionsMarkerPath(userFile())));

    // Installing over an existing file only corrects it.
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(item), "-Xmx4g\n-Dmine=1\n"));
    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    // The heap of 4g is above the default of 750m and stays, as does the user's own property. The
    // missing update property is the one change.
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(item)), QByteArray("-Xmx4g\n-Dmine=1\n-Dide.no.platform.update=true\n"));
}

TEST_F(OstrandSettingsTest, anUpdateCopiesThePreviousFileAndMergesWhenTheDefaultsDiffer)
{
    const LocalFeedItem old = build("1.0", OLD_PLAIN, OLD_64);
    // The old plain defaults plus one line of the user's, so the test can tell inherited lines
    // from custom ones.
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(old), "-Xms128m\n-Xmx512m\n-XX:Cache=240m\n-Dmine=1\n"));

    // Just the 64-bit text changes here. Equal plain defaults mean a copy, so the cache stays at
    // 240m even though the new 64-bit text says 512m. The copied heap of 512m is below 1024m and
    // is raised.
    const LocalFeedItem same = build("1.1", OLD_PLAIN, NEW_64);
    ASSERT_TRUE(settings.onApplicationChanged(same, old).ok);
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(same)),
        QByteArray("-Xms128m\n-Xmx1024m\n-XX:Cache=240m\n-Dmine=1\n-Dide.no.platform.update=true\n"))
        << "identical plain defaults: a copy, then the heap raised to the 64-bit default";

    // Now the plain defaults differ, so the texts are merged. The cache goes from 240m to 512m,
    // and the heap from 512m to 768m by the merge and then to 1024m by the correction. The custom
    // line is kept, but the merge changes the line order, which the byte comparison pins.
    const LocalFeedItem next = build("2.0", NEW_PLAIN, NEW_64);
    ASSERT_TRUE(settings.onApplicationChanged(next, old).ok);
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(next)),
        QByteArray("-Xmx1024m\n-Xms128m\n-Dmine=1\n-XX:Cache=512m\n-Dide.no.platform.update=true\n"))
        << "the old plain defaults give way to the new ones; the heap then rises to the 64-bit default";
    // The previous build's file is a source and must not be altered.
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(old)), QByteArray("-Xms128m\n-Xmx512m\n-XX:Cache=240m\n-Dmine=1\n"));
}

TEST_F(OstrandSettingsTest, anotherBuildOfTheChannelIsTheSourceInHistoryOrder)
{
    const LocalFeedItem older = build("1.0", OLD_PLAIN, OLD_64);
    const LocalFeedItem newer = build("1.1", OLD_PLAIN, OLD_64);
    const LocalFeedItem elsewhere = build("1.2", OLD_PLAIN, OLD_64, "ch-1");
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(older), "-Xmx1g\n-Dfrom=older\n"));
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(newer), "-Xmx1g\n-Dfrom=newer\n"));
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(elsewhere), "-Xmx1g\n-Dfrom=elsewhere\n"));
    // Only the newer build gets a history entry. That places it before the older one, although the
    // installed list names the older one first.
    histories.getHistory(newer.getChannel())->addHistoryEntry(newer, "install", QDateTime::currentDateTimeUtc());
    const LocalFeedItem item = build("1.3", OLD_PLAIN, OLD_64);
    // The list also holds the item itself and a build from another channel; both must be left out
    // of the candidates.
    items.installed = { elsewhere, older, item, newer };

    EXPECT_EQ(settings.getOtherChannelItems(item), QList<LocalFeedItem>({ newer, older }));
    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    EXPECT_EQ(
        readBytes(OstrandSettings::getChannelVmOptionsPath(item)), QByteArray("-Xmx1g\n-Dfrom=newer\n-Dide.no.platform.update=true\n"));
}

TEST_F(OstrandSettingsTest, theUsersOwnFileIsCleanedOnceAndCopied)
{
    // The update property belongs in the channel files and not in the user's own file, so the
    // first install removes it here and adds it to the copy.
    ASSERT_TRUE(writeBytes(userFile(), "-Xmx2g\n-Dide.no.platform.update=true\n-Duser=1\n"));
    const LocalFeedItem first = build("1.0", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(settings.onApplicationInstalled(first).ok);
    EXPECT_TRUE(QFileInfo::exists(OstrandSettings::userVmOptionsMarkerPath(userFile())));
    EXPECT_EQ(readBytes(userFile()), QByteArray("-Xmx2g\n-Duser=1\n"));
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(first)), QByteArray("-Xmx2g\n-Duser=1\n-Dide.no.platform.update=true\n"));

    // With the marker in place the user's file is only read.
    ASSERT_TRUE(writeBytes(userFile(), "-Xmx3g\n-Dide.no.platform.update=true\n"));
    // A build in another channel has no options file yet, so the user's file becomes its source
    // again. The property it now contains must appear once in the copy and not twice.
    const LocalFeedItem second = build("1.0", OLD_PLAIN, OLD_64, "ch-1");
    ASSERT_TRUE(settings.onApplicationInstalled(second).ok);
    EXPECT_EQ(readBytes(userFile()), QByteArray("-Xmx3g\n-Dide.no.platform.update=true\n"));
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(second)), QByteArray("-Xmx3g\n-Dide.no.platform.update=true\n"));
}

TEST_F(OstrandSettingsTest, toolsWithoutPlatformDataAreLeftAlone)
{
    // Without platform data both events succeed and write nothing, even when a build is passed as
    // its own predecessor.
    const QJsonObject entry { { "id", "demo-lite" }, { "build", "1" } };
    const QString installDir = channelDir() + "/1";
    QDir().mkpath(installDir);
    const LocalFeedItem item = LocalFeedItem::localApplication(entry, installDir, installDir, "ch-0");
    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    ASSERT_TRUE(settings.onApplicationChanged(item, item).ok);
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::getChannelVmOptionsPath(item)));
}

TEST_F(OstrandSettingsTest, aPreviousBuildWithoutPlatformDataLeavesNoFile)
{
    MessageRecorder log;
    const QJsonObject entry { { "id", "demo-ide" }, { "build", "0.9" } };
    const QString oldDir = channelDir() + "/0.9";
    QDir().mkpath(oldDir);
    const LocalFeedItem old = LocalFeedItem::localApplication(entry, oldDir, oldDir, "ch-0");
    // The old build does have an options file, so the missing result comes from its lack of
    // platform data and not from a lack of anything to copy.
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(old), "-Xmx1g\n"));
    const LocalFeedItem item = build("1.0", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(settings.onApplicationChanged(item, old).ok);
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::getChannelVmOptionsPath(item)));
    bool warned = false;
    // Just the beginning of the message is compared, which leaves the rest of its wording open.
    for (const QString& message : log.messages(QtWarningMsg))
        warned = warned || message.startsWith("ASSERT: Empty previous_ostrand_platform_data");
    EXPECT_TRUE(warned);
}

TEST_F(OstrandSettingsTest, windowsLaunchersAreMovedBackThroughThePlatformLayer)
{
    Win32IntegrationTestBackend backend;
    // Reporting Windows as the platform makes the launcher step run on other systems, while the
    // test backend installed above takes the file moves.
    ScopedPlatformOverride windows(OS::Platform::Windows);
    MessageRecorder log;
    const LocalFeedItem item = build("1.0", OLD_PLAIN, OLD_64);
    const QString bin = item.getInstallDir() + "/bin";
    ASSERT_TRUE(writeBytes(bin + "/ide64.exe.vmoptions.orig", "original"));
    // The target already exists, so moving the ".orig" file back has to replace it.
    ASSERT_TRUE(writeBytes(bin + "/ide64.exe.vmoptions", "patched"));
    ASSERT_TRUE(writeBytes(bin + "/stuck.exe.orig", "stuck original"));
    // A folder whose name ends in ".orig" must be skipped, as only files are moved back.
    QDir().mkpath(bin + "/folder.orig");
    // One move is made to fail. The install must log it, leave that file where it is, carry on
    // with the other launcher and still write the options file.
    backend.failMovesFrom(bin + "/stuck.exe.orig");

    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    EXPECT_EQ(readBytes(bin + "/ide64.exe.vmoptions"), QByteArray("original"));
    EXPECT_FALSE(QFileInfo::exists(bin + "/ide64.exe.vmoptions.orig"));
    EXPECT_TRUE(QFileInfo::exists(bin + "/stuck.exe.orig"));
    EXPECT_TRUE(QFileInfo(bin + "/folder.orig").isDir());
    EXPECT_EQ(log.count(QtCriticalMsg, "Unable to rename " + bin + "/stuck.exe.orig to " + bin + "/stuck.exe"), 1);
    EXPECT_TRUE(QFileInfo::exists(OstrandSettings::getChannelVmOptionsPath(item)));
}

TEST_F(OstrandSettingsTest, aFirstInstallWithoutAnyPluginsGetsNoFolder)
{
    // No other build and no default folder offers plugins. The install then creates no empty
    // folder and adds no property pointing to one.
    const LocalFeedItem item = build("1.0", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::getPluginsPath(item)));
    EXPECT_FALSE(readBytes(OstrandSettings::getChannelVmOptionsPath(item)).contains("orva.plugins.path"));
}

TEST_F(OstrandSettingsTest, anUpdateCopiesThePluginsAndRemovingABuildTakesOnlyItsOwn)
{
    const LocalFeedItem old = build("1.0", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(old), "-Xmx1g\n"));
    // A nested file and a hidden one show that the copy descends into subfolders and includes
    // names starting with a dot.
    ASSERT_TRUE(writeBytes(OstrandSettings::getPluginsPath(old) + "/demo/lib/demo.jar", "jar"));
    ASSERT_TRUE(writeBytes(OstrandSettings::getPluginsPath(old) + "/.hidden", "h"));
    const LocalFeedItem next = build("1.1", OLD_PLAIN, OLD_64);
    // The new build already has a file whose plugins property points elsewhere. That value must be
    // replaced, and the property ends up after the update line.
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(next), "-Xmx1g\n-Dorva.plugins.path=/elsewhere\n"));

    ASSERT_TRUE(settings.onApplicationChanged(next, old).ok);
    const QString plugins = OstrandSettings::getPluginsPath(next);
    EXPECT_EQ(plugins, channelDir() + "/1.1.plugins");
    EXPECT_EQ(readBytes(plugins + "/demo/lib/demo.jar"), QByteArray("jar"));
    EXPECT_EQ(readBytes(plugins + "/.hidden"), QByteArray("h"));
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(next)),
        "-Xmx1g\n-Dide.no.platform.update=true\n-Dorva.plugins.path=" + plugins.toUtf8() + "\n");

    // Removing a build deletes its plugins folder but keeps its options file, and the copy made
    // for the next build is unaffected.
    ASSERT_TRUE(settings.onApplicationRemoved(old).ok);
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::getPluginsPath(old)));
    EXPECT_TRUE(QFileInfo::exists(plugins + "/demo/lib/demo.jar"));
    EXPECT_TRUE(QFileInfo::exists(OstrandSettings::getChannelVmOptionsPath(old)));
}

TEST_F(OstrandSettingsTest, aCustomConfigFolderKeepsThePluginsWhereTheUserPutThem)
{
    MessageRecorder log;
    const LocalFeedItem old = build("1.0", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(writeBytes(OstrandSettings::getPluginsPath(old) + "/demo.jar", "jar"));
    const LocalFeedItem next = build("1.1", OLD_PLAIN, OLD_64);
    // The heap is above the default and the update property is present, so the correction has
    // nothing to do. The unchanged bytes then prove that the plugins step did not touch the file
    // either.
    const QByteArray custom = "-Xmx1g\n-Dorva.config.path=/mine/config\n-Dide.no.platform.update=true\n";
    ASSERT_TRUE(writeBytes(OstrandSettings::getChannelVmOptionsPath(next), custom));
    ASSERT_TRUE(settings.onApplicationChanged(next, old).ok);
    EXPECT_FALSE(QFileInfo::exists(OstrandSettings::getPluginsPath(next)));
    EXPECT_EQ(readBytes(OstrandSettings::getChannelVmOptionsPath(next)), custom);
    // The message names both the options file and the custom folder, and it must be logged exactly
    // once.
    const QString skipped = "Skip setting custom plugins directory in \"" + OstrandSettings::getChannelVmOptionsPath(next)
        + "\" when using custom config directory \"/mine/config\"";
    EXPECT_EQ(log.count(QtInfoMsg, skipped), 1);
}

TEST_F(OstrandSettingsTest, thePluginsBaseIsTheNewestOtherBuildWithPluginsElseTheDefaultFolder)
{
    const LocalFeedItem older = build("1.0", OLD_PLAIN, OLD_64);
    const LocalFeedItem newer = build("1.1", OLD_PLAIN, OLD_64);
    ASSERT_TRUE(writeBytes(OstrandSettings::getPluginsPath(older) + "/from-older", "o"));
    // History puts the newer build first, but it has no plugins folder, so the search has to go on
    // to the older build instead of stopping there.
    histories.getHistory(newer.getChannel())->addHistoryEntry(newer, "install", QDateTime::currentDateTimeUtc());
    const LocalFeedItem item = build("1.2", OLD_PLAIN, OLD_64);
    items.installed = { older, newer, item };
    ASSERT_TRUE(settings.onApplicationInstalled(item).ok);
    EXPECT_TRUE(QFileInfo::exists(OstrandSettings::getPluginsPath(item) + "/from-older"));

    ASSERT_TRUE(writeBytes(dir.filePath("defaults/plugins/from-default"), "d"));
    // These data name a default plugins folder and no user options file. The installed list holds
    // no build of this channel, so the default folder is what remains as the source.
    QJsonObject data { { "vmoptions_64bit_content", OLD_64 },
        { "default_config_directories", QJsonObject { { "orva.plugins.path", dir.filePath("defaults/plugins") } } } };
    const LocalFeedItem lone = build("2.0", OLD_PLAIN, OLD_64, "ch-2", data);
    ASSERT_TRUE(settings.onApplicationInstalled(lone).ok);
    EXPECT_TRUE(QFileInfo::exists(OstrandSettings::getPluginsPath(lone) + "/from-default"));
    // Comparing the end is enough here, because the plugins property is written after the other
    // corrections.
    EXPECT_TRUE(readBytes(OstrandSettings::getChannelVmOptionsPath(lone))
                    .endsWith("-Dorva.plugins.path=" + OstrandSettings::getPluginsPath(lone).toUtf8() + "\n"));
}

} // namespace
