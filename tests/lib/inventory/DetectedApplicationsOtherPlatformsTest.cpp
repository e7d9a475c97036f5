/*
 * Checks the detection of installed applications for Windows and Mac through platform overrides, a
 * registry backend for tests and folders in a temporary tree. The Windows tests fill registry keys
 * and Visual Studio folders, then compare each found item as one line of text. The Mac tests lay
 * out application bundles and links, and compare the builds found and where they were found. Most
 * of the setup consists of near misses, which must not turn up in the expected lists.
 */
#include "DetectionFixture.h"

#include "foundation/Win32Integration.h"
#include "inventory/DetectedApplicationsScannerMac.h"
#include "inventory/DetectedApplicationsScannerWindows.h"
#include "support/ScopedPlatformOverride.h"
#include "support/Win32IntegrationTestBackend.h"

namespace {

using Hive = Win32Integration::RegistryHive;

// Ends with a backslash because entry names are appended directly; VISUAL_STUDIO has none, so its
// users add one.
const QString UNINSTALL = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString VISUAL_STUDIO = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio");

// Application type, channel, install folder and name of each item, in order.
QStringList describe(const QList<LocalFeedItem>& items, const QString& root)
{
    // Install folders are compared with links resolved, so the root is resolved too. A folder
    // outside it would keep its full path and stand out in the comparison.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
    QStringList lines;
    for (const LocalFeedItem& item : items)
        lines << QStringList { item.getApplicationType(), item.getChannelId(), QString(item.getInstallDir()).remove(canonicalRoot),
            item.toJson(false).value("name").toString() }
                     .join(QLatin1Char('|'));
    return lines;
}

class WindowsDetection : public Detection {
protected:
    void uninstallEntry(Hive hive, const QString& entry, const QString& location, const QString& name, const QString& version)
    {
        backend.writeRegValue(hive, UNINSTALL + entry, QStringLiteral("InstallLocation"), location);
        backend.writeRegValue(hive, UNINSTALL + entry, QStringLiteral("DisplayName"), name);
        backend.writeRegValue(hive, UNINSTALL + entry, QStringLiteral("DisplayVersion"), version);
    }

    // A Visual Studio folder; the executable only when asked for.
    QString visualStudioFolder(const QString& relative, bool withExecutable)
    {
        QDir().mkpath(path(relative));
        if (withExecutable)
            write(relative + "/devenv.exe", "MZ");
        // The path is returned whether or not there is an executable, so a test can register a
        // folder that must be turned down.
        return path(relative);
    }

    Win32IntegrationTestBackend backend;
    // A member, so the override holds while a test body runs and ends with the fixture.
    ScopedPlatformOverride windows { OS::Platform::Windows };
};

// Scans only the Visual Studio 2017+ instances it is given.
class InstancesScanner : public DetectedApplicationsScannerWindows {
public:
    explicit InstancesScanner(const QList<VisualStudio2017Instance>& instances)
        : m_instances(instances)
    {
    }
    // Replaces the whole scan, so no registry or installer lookup mixes other items into the
    // result.
    void scan() override { scanVisualStudio2017Instances(m_instances); }

private:
    QList<VisualStudio2017Instance> m_instances;
};

class MacDetection : public Detection {
protected:
    // The one known tool. Bundles are matched against this entry, and its code "TT" is the prefix
    // of the builds in build.txt: "TT-241.30" is reported as 241.30.
    MacDetection() { remote.items = { feedEntry("T", "TT", "Tool Ultimate", 10) }; }

    void bundle(const QString& relative, const QByteArray& buildTxt) const { write(relative + "/Contents/Resources/build.txt", buildTxt); }

    // Build and application folder of each item, sorted: the walk is unordered.
    QStringList found(const QList<LocalFeedItem>& items) const
    {
        const QString root = QFileInfo(dir.path()).canonicalFilePath() + QLatin1Char('/');
        QStringList lines;
        for (const LocalFeedItem& item : items)
            lines << item.getBuild() + QLatin1Char(' ') + QString(item.getApplicationDir()).remove(root);
        lines.sort();
        return lines;
    }

    ScopedPlatformOverride mac { OS::Platform::Mac };
};

} // namespace

TEST_F(WindowsDetection, UninstallEntriesOfBothRootsVisualStudioVersionsAndUserHives)
{
    tool("win/tool", "TT-241.15");
    tool("win/other", "TT-241.20");
    tool("win/unrelated", "TT-241.25");
    // The same tool is registered under both roots and is expected twice, as the scan does not
    // merge the two.
    uninstallEntry(Hive::CurrentUser, "Halvorn Tool 2024.1", path("win/tool"), "Tool Ultimate 2024.1", "241.15");
    uninstallEntry(Hive::LocalMachine, "Halvorn Tool 2024.1", path("win/tool"), "Tool Ultimate 2024.1", "241.15");
    // This entry and the next two yield no item. This one has no version, "Halvorn Gone" points to
    // a folder that does not exist, and the last has an unrelated name although a tool lies in its
    // folder.
    uninstallEntry(Hive::LocalMachine, "Tool Ultimate other", path("win/other"), "Tool Ultimate", QString());
    uninstallEntry(Hive::LocalMachine, "Halvorn Gone", path("win/gone"), "Gone", "1.0");
    uninstallEntry(Hive::CurrentUser, "Unrelated App", path("win/unrelated"), "Unrelated", "1.0");

    const auto installDir = [this](const QString& version, const QString& folder) {
        backend.writeRegValue(Hive::LocalMachine, VISUAL_STUDIO + '\\' + version, QStringLiteral("InstallDir"), folder);
    };
    installDir("14.0", visualStudioFolder("vs14/IDE", true));
    installDir("16.0", visualStudioFolder("vs16", true));
    // From here on no version counts as installed: 12.0 has a folder without devenv.exe, 11.0
    // names a missing folder, and 10.0 has a key without InstallDir.
    installDir("12.0", visualStudioFolder("vs12", false));
    installDir("11.0", path("vs11"));
    backend.createKey(Hive::LocalMachine, VISUAL_STUDIO + "\\10.0");
    // What follows the version becomes a channel: "14.0Exp" gives Exp and "16.0Roslyn" gives
    // Roslyn. The bare "14.0" and "14.0_Config" add nothing to the Default item, and 15.0 has no
    // installation to belong to.
    for (const char* userKey : { "14.0", "14.0_Config", "15.0", "14.0Exp", "14.0Exp_Config", "16.0Roslyn" })
        backend.createKey(Hive::CurrentUser, VISUAL_STUDIO + '\\' + userKey);

    const QList<LocalFeedItem> items = detect();
    EXPECT_EQ(describe(items, dir.path()),
        QStringList({
            "T|LOCAL241.15|win/tool|Tool Ultimate",
            "T|LOCAL241.15|win/tool|Tool Ultimate",
            "VisualStudio14.0|Default|vs14/IDE|Visual Studio 2015",
            "VisualStudio14.0|Exp|vs14/IDE|Visual Studio 2015",
            "VisualStudio14.0|Exp_Config|vs14/IDE|Visual Studio 2015",
            "VisualStudio16.0|Default|vs16|Visual Studio 16.0",
            "VisualStudio16.0|Roslyn|vs16|Visual Studio 16.0",
        }));
    // Stops before the indexing below if items are missing. Counted from zero, item 3 is the Exp
    // hive of 14.0, after two tools and the Default item.
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items.at(3).getFeedItem().toJson(false).value("package").toObject().value("arguments").toVariant().toStringList(),
        QStringList({ "/RootSuffix", "Exp" }));
    EXPECT_EQ(items.at(3).getFeedItem().toJson(false).value("title").toString(), "Run in Visual Studio 2015 (Exp hive)");
}

TEST_F(WindowsDetection, VisualStudio2017InstancesAndTheirHiveFolders)
{
    const auto instanceFolder = [this](const QString& relative) {
        write(relative + "/Common7/IDE/devenv.exe", "MZ");
        return path(relative);
    };
    const QString hives = path("home/share/Microsoft/VisualStudio/");
    // Hive folders are named by major and minor version, instance id and suffix. Version
    // 16.4.29709.97 with id ab12 therefore matches "16.4_ab12Exp" and gives the channel ab12Exp,
    // while "16.4_ab12" is the plain instance. The folders for cd34 and for 16.5 match no
    // instance, and version "15", which has no minor part, gets no item from "15_ef56Exp".
    for (const char* folder : { "16.4_ab12", "16.4_ab12Exp", "16.4_cd34Exp", "16.5_ab12Exp", "15_ef56Exp" })
        QDir().mkpath(hives + folder);

    // The last two must be left out: one folder does not exist, the other holds no devenv.exe.
    InstancesScanner scanner({
        { "ab12", "VS Enterprise 2019", "16.4.29709.97", instanceFolder("vs2019") },
        { "ef56", "VS 15", "15", instanceFolder("vs15") },
        { "gone", "VS Gone", "16.0.1", path("vsgone") },
        { "empty", "VS Empty", "16.0.1", visualStudioFolder("vsempty", false) },
    });
    const Result<QList<LocalFeedItem>> items = scanner.start(remote.items);
    ASSERT_TRUE(items.ok);
    EXPECT_EQ(describe(items.value, dir.path()),
        QStringList({
            "VisualStudio16.4.29709.97|ab12|vs2019/Common7/IDE|VS Enterprise 2019",
            "VisualStudio16.4.29709.97|ab12Exp|vs2019/Common7/IDE|VS Enterprise 2019",
            "VisualStudio15|ef56|vs15/Common7/IDE|VS 15",
        }));
    ASSERT_EQ(items.value.size(), 3);
    EXPECT_EQ(items.value.at(1).toJson(false).value("title").toString(), "Run in Visual Studio Enterprise 2019 (Exp hive)");
    // The id stays that of the instance, without the suffix that the item's channel ab12Exp
    // carries.
    EXPECT_EQ(items.value.at(1).toJson(false).value("system-vs-instance-id").toString(), "ab12");
}

TEST_F(MacDetection, BundlesBelowTheApplicationsFoldersButNotInsideBundles)
{
    bundle("Applications/Tools/Tool Ultimate.app", "TT-241.30");
    // Lies inside another bundle, where the walk must not go, so 241.35 is not expected.
    bundle("Applications/Outer Tool.app/Contents/Inner Tool.app", "TT-241.35");
    // The upper-case ending does not make a bundle, so this is walked like a plain folder and the
    // tool below it is found.
    bundle("Applications/CAPS.APP/Tool Ultimate.app", "TT-241.50");
    // Has a matching build.txt, but its name belongs to no known tool.
    bundle("Applications/Tools/Unrelated.app", "TT-241.55");
    bundle("elsewhere/Halvorn Linked.app", "TT-241.40");
    // Leads back to a folder above it. A walk that followed it without remembering where it had
    // been would go round and report 241.30 again.
    ASSERT_TRUE(QFile::link(path("Applications"), path("Applications/Tools/Loop")));
    // A link out of the tree is followed, and the bundle behind it is reported under its real path
    // in "elsewhere", not under "Linked".
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("Applications/Linked")));

    EXPECT_EQ(found(detect()),
        QStringList({
            "241.30 Applications/Tools/Tool Ultimate.app",
            "241.40 elsewhere/Halvorn Linked.app",
            "241.50 Applications/CAPS.APP/Tool Ultimate.app",
        }));
}

TEST_F(MacDetection, WalksOnlyTheGivenRoots)
{
    bundle("Applications/Tool Ultimate.app", "TT-241.30");
    bundle("elsewhere/Tool Ultimate.app", "TT-241.40");
    // The link points to its own parent and is also passed as a root below, so one folder is
    // reachable three ways and its bundle must still be found once. The missing root must not fail
    // the scan.
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("elsewhere/again")));

    DetectedApplicationsScannerMac scanner({ path("elsewhere"), path("elsewhere/again"), path("missing") });
    const Result<QList<LocalFeedItem>> items = scanner.start(remote.items);
    ASSERT_TRUE(items.ok);
    EXPECT_EQ(found(items.value), QStringList { "241.40 elsewhere/Tool Ultimate.app" });
    // The install folder is the one that holds the bundle, while the application folder compared
    // above is the bundle itself. value(0) gives an empty item rather than stopping the program if
    // nothing was found.
    EXPECT_EQ(items.value.value(0).getInstallDir(), QFileInfo(path("elsewhere")).canonicalFilePath());
}
