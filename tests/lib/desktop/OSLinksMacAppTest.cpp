/*
 * Checks the macOS hooks that give an installed tool a small launcher bundle: a copy of the
 * program's template whose Info.plist points at the real application. The fixture builds fake tool
 * bundles and a template in a temporary folder, and the tests call the hooks and inspect the
 * launcher folder, the patched property list and the .symlink record. That record ties a build to
 * its launcher, so refresh and uninstall depend on what an earlier install wrote. File operations
 * are real, while the platform is set by an override; cp, xmllint and shellcheck must be available
 * as programs.
 */
#include "desktop/OSLinksMacApp.h"
#include "foundation/PlistHelper.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalFeedItem.h"
#include "support/MessageRecorder.h"
#include "support/PrivateHome.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QByteArray TOOL_ICON = "tool icon bytes";

// The members are inserted as they are, so callers must pass well-formed XML. An empty argument
// gives a valid list with an empty dictionary.
QByteArray infoPlist(const QByteArray& members)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + members + "\n</dict>\n</plist>\n";
}

// The string values of the list's top-level keys.
QMap<QString, QString> topLevelStrings(const QString& bundle)
{
    // A missing or malformed list yields an empty map: the document has no root, the lookup gives
    // a null element and the loop does not run. Tests then fail on the values they expect rather
    // than here.
    QDomDocument document;
    document.setContent(readFile(bundle + "/Contents/Info.plist"));
    QMap<QString, QString> values;
    for (QDomElement key = document.documentElement().firstChildElement("dict").firstChildElement("key"); !key.isNull();
         key = key.nextSiblingElement("key")) {
        // In a property list the value is the element right after its key. Values that are not
        // strings are skipped, and keys inside a nested dictionary are not reached because the
        // loop moves among siblings alone.
        const QDomElement value = key.nextSiblingElement();
        if (value.tagName() == "string")
            values.insert(key.text(), value.text());
    }
    return values;
}

// Returns an empty string for a well-formed file and the tool's output otherwise, so a failing
// comparison prints the reason. The channels are merged because xmllint reports errors on standard
// error. If the program cannot be started, waitForFinished fails and the text says so.
QString xmllintErrors(const QString& path)
{
    QProcess lint;
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start("xmllint", { "--noout", path });
    if (!lint.waitForFinished(30000))
        return "xmllint did not finish";
    return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAll());
}

struct MacTool {
    QString channelId = QStringLiteral("ch-0");
    QString packageType = QStringLiteral("dmg");
    QStringList bundles { QStringLiteral("Demo.app") };
    // Sets what the bundle's CFBundleIconFile claims, not the file on disk, which is demo.icns in
    // every bundle. A different value here makes the claim and the file disagree.
    QString iconFile = QStringLiteral("demo.icns");
};

} // namespace

// A private home with the launcher folder, a copy of the program's template
// bundle that still carries a code signature, and tool bundles in a tools
// root, under the macOS flags.
class OSLinksMacAppTest : public ::testing::Test {
protected:
    // The home is switched before the handler is built. The copy goes to a path that does not
    // exist yet, because cp -R would otherwise place the bundle inside an existing folder of that
    // name.
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_home = m_temp.filePath("home");
        usePrivateHome(m_home);
        m_linkDir = m_home + "/Applications/Halvorn Ambrel";
        m_template = m_temp.filePath("resources/halvorn-ambrel-launcher.app");
        QProcess copy;
        QDir().mkpath(m_temp.filePath("resources"));
        copy.start("/bin/cp", { "-R", QStringLiteral(AMBREL_SOURCE_DIR) + "/src/main/macos/halvorn-ambrel-launcher.app", m_template });
        ASSERT_TRUE(copy.waitForFinished(30000));
        // waitForFinished also succeeds when cp ends with an error, so the exit code needs its own
        // check.
        ASSERT_EQ(copy.exitCode(), 0);
        // Planted so that the install test can show the signature is dropped; it would no longer
        // match once the bundle is patched.
        writeFile(m_template + "/Contents/_CodeSignature/CodeResources", "signature");
        m_links = std::make_unique<OSLinksMacApp>(m_linkDir, &m_channelSettings, m_template);
    }

    // Builds tools/demo-ide/<channel>/261.1200.7 with the requested bundles. Calling it again for
    // the same channel writes into the same folder and removes nothing, so tools with different
    // bundles need different channel ids.
    LocalFeedItem makeItem(const MacTool& tool)
    {
        const QJsonObject entry {
            { "id", "demo-ide" },
            { "version", "2026.1" },
            { "build", "261.1200.7" },
            { "name", "Demo IDE" },
            { "quality", QJsonObject { { "name", "Release" }, { "order_value", 100 } } },
            { "package", QJsonObject { { "type", tool.packageType }, { "command", "Contents/MacOS/demo" } } },
        };
        const QString installDir = m_temp.filePath("tools/demo-ide/" + tool.channelId + "/261.1200.7");
        QDir().mkpath(installDir);
        for (const QString& bundle : tool.bundles) {
            const QString path = installDir + "/" + bundle;
            writeFile(path + "/Contents/Info.plist",
                infoPlist("<key>CFBundleExecutable</key><string>demo</string><key>CFBundleIconFile</key><string>" + tool.iconFile.toUtf8()
                    + "</string>"));
            writeFile(path + "/Contents/Resources/demo.icns", TOOL_ICON);
        }
        return LocalFeedItem::localApplication(entry, installDir, installDir, tool.channelId);
    }

    // The name is put into the JSON text without escaping, so it must not contain quotes or
    // backslashes.
    void setCustomName(const LocalFeedItem& item, const QByteArray& name)
    {
        writeFile(item.getChannel().getChannelDirectory() + "/.channel.settings.json", "{\"custom_name\": \"" + name + "\"}");
    }

    QString record(const LocalFeedItem& item) const { return QString::fromUtf8(readFile(item.getInstallDir() + "/.symlink")); }
    // QDir::System is needed to list dangling links, which entryList leaves out otherwise; without
    // it a leftover link would go unnoticed.
    QStringList launchers() const { return QDir(m_linkDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name); }

    QTemporaryDir m_temp;
    QString m_home;
    QString m_linkDir;
    QString m_template;
    // Declared before m_links, which is given its address, so it is destroyed after the handler.
    // The platform override likewise spans the handler's whole life, as members are built before
    // SetUp runs.
    ChannelSettingsManager m_channelSettings;
    ScopedPlatformOverride m_platform { OS::Platform::Mac };
    std::unique_ptr<OSLinksMacApp> m_links;
};

TEST_F(OSLinksMacAppTest, InstallMakesAPatchedLauncherWithTheToolsIcon)
{
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);

    const QString launcher = m_linkDir + "/Demo IDE.app";
    EXPECT_EQ(launchers(), QStringList { "Demo IDE.app" });
    EXPECT_EQ(record(item), launcher);
    EXPECT_FALSE(QFileInfo::exists(launcher + "/Contents/_CodeSignature"));
    EXPECT_EQ(readFile(launcher + "/Contents/Resources/icon.icns"), TOOL_ICON);
    EXPECT_TRUE(QFileInfo(launcher + "/Contents/MacOS/launcher").isExecutable());
    EXPECT_EQ(xmllintErrors(launcher + "/Contents/Info.plist"), QString());

    const QMap<QString, QString> keys = topLevelStrings(launcher);
    EXPECT_EQ(keys.value("CFBundleName"), "Demo IDE 2026.1");
    // The ending comes from the bundle name, not the file name. In "Demo IDE 2026.1" each run of
    // characters other than lower-case letters and digits turns into one underscore: "D" gives
    // "_", " IDE " gives "_" and "." gives "_", so "_emo_2026_1" follows "activator_".
    EXPECT_EQ(keys.value("CFBundleIdentifier"), "com.halvorn.apps.activator.linkapp.pcom.halvorn.apps.activator__emo_2026_1");
    EXPECT_EQ(keys.value("CFBundleVersion"), "2026.1");
    EXPECT_EQ(keys.value("CFBundleShortVersionString"), "2026.1");
    EXPECT_EQ(keys.value("CFBundleLongVersionString"), "2026.1");
    EXPECT_EQ(keys.value("CFBundleIconFile"), "icon.icns");
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(keys.value("HalvornAmbrelApp"), QFileInfo(item.getInstallDir() + "/Demo.app").canonicalFilePath());
    // Stays the template's script and must not take over "demo" from the tool, or the launcher
    // would name a program it does not contain.
    EXPECT_EQ(keys.value("CFBundleExecutable"), "launcher");
    EXPECT_EQ(*PlistHelper::resolveExecutablePath(launcher), launcher + "/Contents/MacOS/launcher");
}

// File name and bundle name follow different rules. Without a custom name the file uses the tool
// name, plus the quality name on a later channel, while CFBundleName uses the tool name and
// version. A custom name replaces both, with "/" and ":" turned into "_", so "a/b:c" becomes
// "a_b_c".
TEST_F(OSLinksMacAppTest, LauncherNameFollowsChannelAndCleanedCustomName)
{
    struct Row {
        const char* what;
        QString channelId;
        QByteArray customName;
        QString file;
        QString bundleName;
    };
    const Row rows[] = {
        { "first channel", "ch-0", {}, "Demo IDE.app", "Demo IDE 2026.1" },
        { "later channel", "ch-2", {}, "Demo IDE Release.app", "Demo IDE 2026.1" },
        { "custom name", "ch-3", "Mine", "Mine.app", "Mine" },
        { "restricted characters", "ch-4", "a/b:c", "a_b_c.app", "a_b_c" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MacTool tool;
        tool.channelId = row.channelId;
        const LocalFeedItem item = makeItem(tool);
        // Rows without a custom name hold a null array and write no settings file, which leaves
        // the default naming in force.
        if (!row.customName.isNull())
            setCustomName(item, row.customName);
        ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
        EXPECT_EQ(record(item), m_linkDir + "/" + row.file);
        EXPECT_EQ(topLevelStrings(m_linkDir + "/" + row.file).value("CFBundleName"), row.bundleName);
    }
    // Checks the suffix rule on its own: " X " shrinks to one underscore, and so do the dot and
    // the hyphen.
    EXPECT_EQ(OSLinksMacApp::identifierSuffix("Tool X 1.2-b"), "com.halvorn.apps.activator__ool_1_2_b");
}

// Separates two outcomes that both leave the folder empty: a package type or platform the hook
// passes over with success, and a disk image without exactly one bundle, which is an error naming
// the install folder.
TEST_F(OSLinksMacAppTest, HooksThatMakeNoLauncher)
{
    struct Row {
        const char* what;
        MacTool tool;
        bool mac;
        QString error; // empty: success
    };
    MacTool tarball;
    tarball.packageType = "tar.gz";
    // Each tool has its own channel and so its own folder. In a shared one, the row without a
    // bundle would find those left by the row before it.
    tarball.channelId = "ch-11";
    MacTool notMac;
    notMac.channelId = "ch-12";
    MacTool zip;
    zip.packageType = "zip";
    MacTool twoBundles;
    twoBundles.bundles = QStringList { "A.app", "B.app" };
    twoBundles.channelId = "ch-13";
    MacTool noBundle;
    noBundle.bundles.clear();
    noBundle.channelId = "ch-14";
    const Row rows[] = {
        { "tar.gz package", tarball, true, {} },
        { "not macOS", notMac, false, {} },
        { "two bundles", twoBundles, true, "Failed to find Mac OS X Bundle under " },
        { "no bundle", noBundle, true, "Failed to find Mac OS X Bundle under " },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const LocalFeedItem item = makeItem(row.tool);
        // Held by a pointer because just one row needs it. It ends with the loop body, so the next
        // row runs under the fixture's macOS setting again.
        std::unique_ptr<ScopedPlatformOverride> linux;
        if (!row.mac)
            linux = std::make_unique<ScopedPlatformOverride>(OS::Platform::Linux);
        MessageRecorder messages;
        const Result<void> created = m_links->onApplicationInstalled(item);
        EXPECT_EQ(created.ok, row.error.isEmpty());
        if (!row.error.isEmpty()) {
            EXPECT_EQ(created.error, row.error + item.getInstallDir());
        }
        EXPECT_EQ(launchers(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + "/.symlink"));
        if (row.tool.bundles.size() == 2) {
            const QStringList lines = messages.messages(QtDebugMsg).filter("Too may folders in .dmg: ");
            ASSERT_EQ(lines.size(), 1);
            // Either order is accepted, as the order in which the folders are listed is not part
            // of what is tested.
            EXPECT_TRUE(lines.first().contains("A.app, B.app") || lines.first().contains("B.app, A.app")) << lines.first().toStdString();
        }
    }
    // A zip bundle is accepted like a disk image.
    ASSERT_TRUE(m_links->onApplicationInstalled(makeItem(zip)).ok);
    // Also shows that the earlier rows left nothing behind, since this is the sole launcher in the
    // folder.
    EXPECT_EQ(launchers(), QStringList { "Demo IDE.app" });
}

// A missing icon is tolerated and logged, while a missing template is an error. In the first case
// the bundle names "demo" though the file is demo.icns, and the hook does not add the ending
// itself.
TEST_F(OSLinksMacAppTest, MissingTemplateOrIconStillLeavesNoHalfLauncher)
{
    MacTool iconWithoutEnding;
    iconWithoutEnding.iconFile = "demo";
    const LocalFeedItem item = makeItem(iconWithoutEnding);
    MessageRecorder messages;
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
    // The test program has no bundle icon of its own beside it.
    EXPECT_FALSE(QFileInfo::exists(m_linkDir + "/Demo IDE.app/Contents/Resources/icon.icns"));
    EXPECT_EQ(messages.messages(QtCriticalMsg).filter("Icon file was not found in original application at ").size(), 1);

    OSLinksMacApp withoutTemplate(m_linkDir, &m_channelSettings, m_temp.filePath("missing.app"));
    MacTool other;
    other.channelId = "ch-5";
    const Result<void> created = withoutTemplate.onApplicationInstalled(makeItem(other));
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.error, "Template Linkapp is not found in resources " + m_temp.filePath("missing.app"));
    // The failed install on "ch-5" must leave no partly built bundle beside the launcher made
    // above.
    EXPECT_EQ(launchers(), QStringList { "Demo IDE.app" });
}

// The record is what makes a rename possible: refresh finds the old launcher through it, removes
// that and records the new path. Without it, "Demo IDE.app" would stay next to "Renamed.app".
TEST_F(OSLinksMacAppTest, RenameMovesTheLauncherAndUninstallRemovesIt)
{
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
    setCustomName(item, "Renamed");
    ASSERT_TRUE(m_links->onApplicationRefresh(item).ok);
    EXPECT_EQ(launchers(), QStringList { "Renamed.app" });
    EXPECT_EQ(record(item), m_linkDir + "/Renamed.app");

    // This hook keeps the launcher; the uninstall that follows deletes it together with the
    // record.
    ASSERT_TRUE(m_links->onApplicationRemoved(item).ok);
    EXPECT_EQ(launchers(), QStringList { "Renamed.app" });
    ASSERT_TRUE(m_links->onApplicationUninstalled(item).ok);
    EXPECT_EQ(launchers(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + "/.symlink"));
}

// Constructing the handler is what cleans the folder. Plain files and links ending in .app go,
// whatever the case of the ending, while real bundle folders and files with other endings stay.
// The link's target must survive the removal of the link.
TEST_F(OSLinksMacAppTest, LegacyAliasesAndLinksGoWhileBundlesStay)
{
    writeFile(m_linkDir + "/Alias.app", "alias");
    writeFile(m_linkDir + "/Real.app/Contents/Info.plist", infoPlist(""));
    writeFile(m_linkDir + "/notes.txt", "notes");
    ASSERT_TRUE(QFile::link(m_linkDir + "/Real.app", m_linkDir + "/Link.APP"));
    ASSERT_TRUE(QFile::link(m_temp.filePath("gone"), m_linkDir + "/Dangling.app"));
    // A second handler is needed because the fixture's own was built before these files were
    // planted.
    const OSLinksMacApp links(m_linkDir, &m_channelSettings, m_template);
    EXPECT_EQ(launchers(), QStringList({ "Real.app", "notes.txt" }));
}

// A recorded path may be deleted just when it names an .app directly inside the launcher folder.
// The list tries a bundle elsewhere, a nested one, the same one by way of "..", a folder without
// the ending, a relative path and the launcher folder itself.
TEST_F(OSLinksMacAppTest, RecordsNamingAnythingButALauncherHereRemoveNothing)
{
    const QString outside = m_temp.filePath("outside/Victim.app");
    writeFile(outside + "/Contents/Info.plist", infoPlist(""));
    writeFile(m_linkDir + "/Nested/Victim.app/Contents/Info.plist", infoPlist(""));
    writeFile(m_linkDir + "/Victim/file", "x");
    const QStringList records { outside, m_linkDir + "/Nested/Victim.app", m_linkDir + "/../Halvorn Ambrel/Nested/Victim.app",
        m_linkDir + "/Victim", "Victim.app", m_linkDir };
    for (const QString& recorded : records) {
        SCOPED_TRACE(recorded.toStdString());
        // Both hooks read the record and can delete what it names, so each path is tried with
        // both. The item is never installed first; the planted record is all that the first
        // uninstall has to go by.
        for (const bool refresh : { false, true }) {
            const LocalFeedItem item = makeItem({});
            writeFile(item.getInstallDir() + "/.symlink", recorded.toUtf8());
            ASSERT_TRUE(refresh ? m_links->onApplicationRefresh(item).ok : m_links->onApplicationUninstalled(item).ok);
            EXPECT_TRUE(QFileInfo::exists(outside + "/Contents/Info.plist"));
            EXPECT_TRUE(QFileInfo::exists(m_linkDir + "/Nested/Victim.app/Contents/Info.plist"));
            EXPECT_TRUE(QFileInfo::exists(m_linkDir + "/Victim/file"));
        }
    }
}

// Needs no fixture, as it reads the script in the source tree. --shell=sh holds the script to
// POSIX features, and any finding gives a non-zero exit code. A missing shellcheck fails the test
// instead of skipping it.
TEST(OSLinksMacAppTemplate, TheLauncherScriptIsCleanPosixShell)
{
    QProcess shellcheck;
    shellcheck.setProcessChannelMode(QProcess::MergedChannels);
    shellcheck.start("shellcheck",
        { "--shell=sh", QStringLiteral(AMBREL_SOURCE_DIR) + "/src/main/macos/halvorn-ambrel-launcher.app/Contents/MacOS/launcher" });
    ASSERT_TRUE(shellcheck.waitForFinished(30000));
    EXPECT_EQ(shellcheck.exitCode(), 0) << shellcheck.readAll().toStdString();
}
