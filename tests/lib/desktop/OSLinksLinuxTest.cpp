/*
 * Runs the Linux desktop hooks against a temporary folder and checks what they leave on disk: the
 * menu entry, the .symlink record in the build folder that holds the entry's path, and the
 * channel's .icon.svg. A test shapes a ToolBuild, turns it into an item with makeItem, passes that
 * to the m_links hooks and reads the files back. Install comes first wherever a later hook is
 * checked, because refresh, change and uninstall work on the entry and record it wrote. Icon cache
 * runs and critical log lines serve as further evidence of what a hook did.
 */
#include "ToolEntryFixture.h"

#include "desktop/OSIntegrationManagerLinux.h"
#include "foundation/DesktopUtils.h"
#include "support/MessageRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace {

// Kept in ascending order because QMap::keys() returns sorted keys and the lists are compared
// position by position. A key added to the entry must be inserted here at its sorted place.
const QStringList ENTRY_KEYS { "Categories", "Comment", "Exec", "Icon", "Name", "StartupWMClass", "Terminal", "Type", "Version" };

QString entryText(const QString& path) { return QString::fromUtf8(readFile(path)); }

// Creates missing parent folders first, since QFile does not, and replaces existing content
// because WriteOnly truncates. The file is closed when the local QFile goes out of scope, so a
// hook called afterwards sees the full text. A failed open marks the test as failed but returns
// just from this helper, not from the calling test.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

using OSLinksLinuxTest = ToolEntryFixture;

// The entry is compared as one text, so key order, the quoting in Exec and the absence of a final
// line feed are all fixed here. The later tests parse the entry instead and are indifferent to
// layout.
TEST_F(OSLinksLinuxTest, InstallWritesTheEntryItsRecordAndTheChannelIcon)
{
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);

    const QString entryPath = m_applications + QStringLiteral("/halvorn-demo.desktop");
    const QString iconPath = item.getChannel().getChannelDirectory() + QStringLiteral("/.icon.svg");
    EXPECT_EQ(entryText(entryPath),
        QStringLiteral("[Desktop Entry]\n"
                       "Categories=Development;IDE;\n"
                       "Comment=An environment for the demo language\n"
                       "Exec=\"%1\" %f\n"
                       "Icon=%2\n"
                       "Name=Demo IDE\n"
                       "StartupWMClass=halvorn-demo\n"
                       "Terminal=false\n"
                       "Type=Application\n"
                       "Version=1.0")
            .arg(launcherPath(item), iconPath));
    // Qt's permission flags use one hex digit each for owner, current user, group and others.
    // 0x7744 therefore means read, write and execute for the owner and read alone for group and
    // others; the mask drops any other bits.
    EXPECT_EQ(QFileInfo(entryPath).permissions() & 0x7777, QFile::Permissions(0x7744));
    EXPECT_EQ(readFile(item.getInstallDir() + QStringLiteral("/.symlink")), entryPath.toUtf8());
    EXPECT_EQ(readFile(iconPath), ICON);
    EXPECT_EQ(validate(entryPath), QString());
    // One list element stands for one run, so this also proves that the cache was not refreshed
    // twice.
    EXPECT_EQ(iconCacheRuns(), QStringList { "-f" });
}

// The file name is built from the window class and the channel id: "ch-0" adds nothing, "ch-2"
// gives "W-2.desktop", and an id without the "ch-" form is appended whole, as in "Wx7.desktop". A
// custom name changes the Name key but never the file name in these rows.
TEST_F(OSLinksLinuxTest, FileNameAndNameFollowWindowClassChannelAndCustomName)
{
    struct Row {
        const char* what;
        // Null and empty both count as no window class: the file is then named after the tool,
        // while StartupWMClass gets "halvorn-ide". The two fallbacks differ, hence the separate
        // file and storedWindowClass columns.
        QString windowClass; // null: no platform data
        QString channelId;
        QByteArray channelSettings; // written as the channel's settings when not empty
        QString file;
        QString name;
        QString storedWindowClass;
    };
    const Row rows[] = {
        { "first channel", "W", "ch-0", {}, "W.desktop", "Demo IDE", "W" },
        { "later channel", "W", "ch-2", {}, "W-2.desktop", "Demo IDE Release", "W" },
        { "custom name", "W", "ch-2", R"({"custom_name": "My IDE"})", "W-2.desktop", "My IDE", "W" },
        { "empty custom name", "W", "ch-3", R"({"custom_name": ""})", "W-3.desktop", "Demo IDE Release", "W" },
        { "unreadable settings", "W", "ch-4", "{", "W-4.desktop", "Demo IDE Release", "W" },
        { "no platform data", QString(), "ch-0", {}, "Demo IDE.desktop", "Demo IDE", "halvorn-ide" },
        { "empty window class", "", "ch-5", {}, "Demo IDE-5.desktop", "Demo IDE Release", "halvorn-ide" },
        { "other channel id", "W", "x7", {}, "Wx7.desktop", "Demo IDE Release", "W" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ToolBuild build;
        build.windowClass = row.windowClass;
        build.channelId = row.channelId;
        const LocalFeedItem item = makeItem(build);
        // Must be on disk before the install hook runs, as the name is settled during that call.
        // The text is written raw rather than through the settings manager so that a row can hold
        // broken JSON.
        if (!row.channelSettings.isEmpty())
            writeText(item.getChannel().getChannelDirectory() + QStringLiteral("/.channel.settings.json"), row.channelSettings);
        // Created anew for each row, so the count below covers this row's install alone.
        MessageRecorder messages;
        ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);

        const Result<QMap<QString, QString>> entry = parseDesktopFile(m_applications + QLatin1Char('/') + row.file);
        ASSERT_TRUE(entry.ok) << entry.error.toStdString();
        EXPECT_EQ(entry.value.value("Name"), row.name);
        EXPECT_EQ(entry.value.value("StartupWMClass"), row.storedWindowClass);
        // The lone "{" is not valid JSON. It must cost exactly one critical line and nothing else:
        // the install has succeeded and the name has fallen back to "Demo IDE Release". The other
        // rows must log no such line.
        EXPECT_EQ(messages.messages(QtCriticalMsg).filter("Unable to load channel settings: ").size(), row.channelSettings == "{" ? 1 : 0);
    }
}

// Round trip for values that have a meaning in the entry format or in Exec. What was put in must
// come out unchanged after unescaping, and no value may spill over into a key of its own.
TEST_F(OSLinksLinuxTest, HostileValuesStayInsideTheirKeysAndExecNamesTheLauncher)
{
    struct Row {
        const char* what;
        QString customName;
        QString description;
        QString rootFolder; // below the temporary folder
    };
    const Row rows[] = {
        { "line feed", "Line\nBreak", "First\nSecond", "plain" },
        { "tab and carriage return", "Tab\there", "Carriage\rreturn", "tab" },
        { "backslashes", "Back\\slash\\n", "C:\\\\tools\\", "back" },
        { "blanks in root", {}, "Ordinary", "with blanks  here" },
        { "quote, dollar, percent", {}, "100% \"quoted\" $HOME", "q\"u$o%t%%e" },
        { "backticks and backslashes", {}, "`id`", "tick`s\\and\\\\slashes" },
        { "all at once", "Name=with\tall\\\n", "=", "a \"$b\" `c` %d \\e" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ToolBuild build;
        build.description = row.description;
        build.root = m_temp.filePath(row.rootFolder);
        // Turns the row label into the window class, so "line feed" yields "line-feed.desktop".
        // Every row gets its own entry file and cannot pass on what an earlier row wrote.
        build.windowClass = QString::fromLatin1(row.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        const LocalFeedItem item = makeItem(build);
        // A null custom name means that no settings are saved and the build's own name is
        // expected. Saving through the manager lets it do the JSON escaping of tabs, line feeds
        // and backslashes.
        if (!row.customName.isNull()) {
            ASSERT_TRUE(m_channelSettings.saveChannelSettings(item, QJsonObject { { "custom_name", row.customName } }).ok);
        }
        ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);

        const QString entryPath = m_applications + QLatin1Char('/') + build.windowClass + QStringLiteral(".desktop");
        EXPECT_EQ(validate(entryPath), QString());
        const Result<QMap<QString, QString>> entry = parseDesktopFile(entryPath);
        ASSERT_TRUE(entry.ok) << entry.error.toStdString();
        // Catches an unescaped line feed. In the last row the custom name contains "=" and ends in
        // a line feed, so a raw copy could be read as additional lines; the exact key list leaves
        // no room for that.
        EXPECT_EQ(entry.value.keys(), ENTRY_KEYS);
        EXPECT_EQ(unescapeValue(entry.value.value("Name")), row.customName.isNull() ? build.name : row.customName);
        EXPECT_EQ(unescapeValue(entry.value.value("Comment")), row.description);
        // Exec carries two layers that have to be undone in this order: first the escaping shared
        // by entry values, then the quoting of arguments. The launcher path must come back as one
        // argument despite blanks, quotes or percent signs, with "%f" still a separate field code.
        EXPECT_EQ(execArguments(unescapeValue(entry.value.value("Exec"))), QStringList({ launcherPath(item), "%f" }));
    }
}

// Follows one entry through four stages: install, a refresh with nothing to do, a refresh after a
// user edit, and a change to a new build. The icon cache count shows which stages rewrote the
// entry: it stays at 1 until the new build raises it to 2.
TEST_F(OSLinksLinuxTest, UnchangedRefreshLeavesTheEntryAloneAndANewBuildKeepsUserKeys)
{
    ToolBuild build;
    build.description = "Escaped\tvalues\\ and \"quotes\"";
    build.root = m_temp.filePath("root with $ and %");
    const LocalFeedItem first = makeItem(build);
    ASSERT_TRUE(m_links->onApplicationInstalled(first).ok);
    const QString entryPath = m_applications + QStringLiteral("/halvorn-demo.desktop");
    const QByteArray written = readFile(entryPath);
    // An hour back, so that a rewrite would show in the modification time even on a fast run.
    // Comparing content alone could not tell an untouched file from one rewritten with the same
    // bytes.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    QFile entry(entryPath);
    // setFileTime needs an open file. ReadWrite keeps the content, whereas WriteOnly would empty
    // the entry and force the very rewrite this test excludes.
    ASSERT_TRUE(entry.open(QIODevice::ReadWrite));
    ASSERT_TRUE(entry.setFileTime(past, QFileDevice::FileModificationTime));
    entry.close();
    // Takes the record away while the entry stays, to show that refresh restores the record even
    // when it finds the entry up to date.
    QFile::remove(first.getInstallDir() + QStringLiteral("/.symlink"));

    ASSERT_TRUE(m_links->onApplicationRefresh(first).ok);
    EXPECT_EQ(readFile(entryPath), written);
    EXPECT_EQ(QFileInfo(entryPath).lastModified(), past);
    EXPECT_EQ(iconCacheRuns().size(), 1);
    EXPECT_EQ(readFile(first.getInstallDir() + QStringLiteral("/.symlink")), entryPath.toUtf8());

    // The user adds a key; a new build changes Exec and the key survives.
    writeText(entryPath, written + "\nX-User-Key=kept \\t as typed");
    ASSERT_TRUE(m_links->onApplicationRefresh(first).ok);
    // The extra key does not count as a difference, so the refresh leaves the edited entry alone.
    EXPECT_EQ(iconCacheRuns().size(), 1);

    build.build = "261.2300.15";
    const LocalFeedItem second = makeItem(build);
    // The new item goes first and the one it replaces second. Both share the channel and window
    // class, so the same entry file is updated.
    ASSERT_TRUE(m_links->onApplicationChanged(second, first).ok);
    const Result<QMap<QString, QString>> rewritten = parseDesktopFile(entryPath);
    ASSERT_TRUE(rewritten.ok);
    // Compared without unescapeValue on purpose: the backslash and the "t" must survive as two
    // characters. Unescaping and escaping again during the merge is acceptable just as long as the
    // raw text stays the same.
    EXPECT_EQ(rewritten.value.value("X-User-Key"), "kept \\t as typed");
    EXPECT_EQ(execArguments(unescapeValue(rewritten.value.value("Exec"))), QStringList({ launcherPath(second), "%f" }));
    EXPECT_EQ(iconCacheRuns().size(), 2);
    EXPECT_EQ(validate(entryPath), QString());
}

// Covers the icon's whole life in the channel folder: a leftover copy in the build folder is
// removed, equal text leaves the file untouched, new text replaces it, and an icon_url too short
// to hold data gives an empty file.
TEST_F(OSLinksLinuxTest, ChannelIconIsRewrittenOnlyWhenTheFeedTextDiffers)
{
    ToolBuild build;
    const LocalFeedItem item = makeItem(build);
    const QString iconPath = item.getChannel().getChannelDirectory() + QStringLiteral("/.icon.svg");
    writeText(item.getInstallDir() + QStringLiteral("/.icon.svg"), "old icon of a build");
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
    EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + QStringLiteral("/.icon.svg")));

    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    QFile icon(iconPath);
    ASSERT_TRUE(icon.open(QIODevice::ReadWrite));
    ASSERT_TRUE(icon.setFileTime(past, QFileDevice::FileModificationTime));
    icon.close();
    ASSERT_TRUE(m_links->onApplicationRefresh(item).ok);
    EXPECT_EQ(QFileInfo(iconPath).lastModified(), past);

    build.icon = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    // The rebuilt item has the same channel and build and differs in its icon alone, so the
    // rewrite can be put down to the icon text.
    ASSERT_TRUE(m_links->onApplicationRefresh(makeItem(build)).ok);
    EXPECT_EQ(readFile(iconPath), build.icon);

    // Too short to carry the data prefix: an empty icon file.
    QJsonObject entry = item.getFeedItem().toJson(false);
    // Stops before any payload, so there is nothing to decode. The install must still succeed
    // instead of reading past the end of the text.
    entry.insert("icon_url", "data:image/svg");
    entry.insert("system-channel", "ch-1");
    const QString installDir = m_toolsRoot + "/demo-ide/ch-1/1";
    QDir().mkpath(installDir);
    const LocalFeedItem shortIcon = LocalFeedItem::localApplication(entry, installDir, installDir, "ch-1");
    ASSERT_TRUE(m_links->onApplicationInstalled(shortIcon).ok);
    // Existence is checked separately because QFileInfo::size() also returns 0 for a missing file.
    EXPECT_TRUE(QFileInfo::exists(m_toolsRoot + "/demo-ide/ch-1/.icon.svg"));
    EXPECT_EQ(QFileInfo(m_toolsRoot + "/demo-ide/ch-1/.icon.svg").size(), 0);
}

TEST_F(OSLinksLinuxTest, UninstallRemovesTheRecordedEntryAndRefreshesTheIconCache)
{
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
    const QString entryPath = m_applications + QStringLiteral("/halvorn-demo.desktop");
    const QString iconPath = item.getChannel().getChannelDirectory() + QStringLiteral("/.icon.svg");
    // The removed hook leaves the menu entry in place; deleting it is the job of the uninstalled
    // hook below.
    ASSERT_TRUE(m_links->onApplicationRemoved(item).ok);
    EXPECT_TRUE(QFileInfo::exists(entryPath));

    ASSERT_TRUE(m_links->onApplicationUninstalled(item).ok);
    EXPECT_FALSE(QFileInfo::exists(entryPath));
    EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + QStringLiteral("/.symlink")));
    // The icon belongs to the channel and not to the build, so it outlives the uninstall.
    EXPECT_TRUE(QFileInfo::exists(iconPath));
    EXPECT_EQ(iconCacheRuns(), QStringList({ "-f", "-f" }));

    // With entry and record both gone, the hook still works out the entry's path and reports that
    // it could not remove it. The failed call must not trigger another icon cache run.
    const Result<void> again = m_links->onApplicationUninstalled(item);
    EXPECT_EQ(again.error, "Failed to remove desktop file " + entryPath + ". ");
    EXPECT_EQ(iconCacheRuns().size(), 2);
}

// A record is plain text in the build folder and may name anything. Uninstall must then still
// succeed, remove the tool's own entry and the record, and leave the named file alone.
TEST_F(OSLinksLinuxTest, RecordsNamingForeignFilesAreIgnoredAtUninstall)
{
    const QString outside = m_temp.filePath("outside.desktop");
    writeText(outside, "[Desktop Entry]\nName=Not ours");
    writeText(m_applications + "/notes.txt", "user notes");
    writeText(m_applications + "/nested/deep.desktop", "[Desktop Entry]\nName=Nested");
    writeText(m_applications + "/other.desktop", "[Desktop Entry]\nName=Other");
    struct Row {
        const char* what;
        QByteArray record;
        QString keptFile; // must survive; empty: none
    };
    const Row rows[] = {
        { "outside the folder", outside.toUtf8(), outside },
        { "not a desktop entry", (m_applications + "/notes.txt").toUtf8(), m_applications + "/notes.txt" },
        { "in a subfolder", (m_applications + "/nested/deep.desktop").toUtf8(), m_applications + "/nested/deep.desktop" },
        { "climbing out", (m_applications + "/../../../../outside.desktop").toUtf8(), outside },
        { "relative", "other.desktop", m_applications + "/other.desktop" },
        { "empty record", "", {} },
        { "record of 1024 bytes", QByteArray(1024, 'a'), {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Installs again for every row, because the previous row's uninstall removed both the
        // entry and the record. The record is overwritten after the install, which would otherwise
        // replace it.
        const LocalFeedItem item = makeItem({});
        ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
        const QString recordPath = item.getInstallDir() + QStringLiteral("/.symlink");
        writeText(recordPath, row.record);

        EXPECT_TRUE(m_links->onApplicationUninstalled(item).ok);
        EXPECT_FALSE(QFileInfo::exists(m_applications + QStringLiteral("/halvorn-demo.desktop")));
        EXPECT_FALSE(QFileInfo::exists(recordPath));
        if (!row.keptFile.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(row.keptFile));
        }
    }
    EXPECT_EQ(applicationEntries(), QStringList({ "notes.txt", "other.desktop" }));
}

// A window class becomes part of a file name, so separators, parent steps and control characters
// must not survive in a form that creates folders or leaves the applications folder.
TEST_F(OSLinksLinuxTest, WindowClassesNeverLeadOutOfTheApplicationsFolder)
{
    const QString rows[] = { "../../../escaped", "a/b", QString("ctl") + QChar(0x01) + "\n" + QChar(0x7f), "/abs" };
    for (const QString& windowClass : rows) {
        SCOPED_TRACE(windowClass.toStdString());
        // Taken before the item is made and compared after the install, so a file dropped directly
        // into the temporary folder would show up as a new name.
        const QStringList before = QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ToolBuild build;
        build.windowClass = windowClass;
        const LocalFeedItem item = makeItem(build);
        ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
        EXPECT_EQ(QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // Has to stop the test on failure, since first() below must not be called on an empty
        // list.
        ASSERT_EQ(applicationEntries().size(), 1);
        const QString entryPath = m_applications + QLatin1Char('/') + applicationEntries().first();
        EXPECT_TRUE(QFileInfo(entryPath).isFile());

        // Uninstall must arrive at the same cleaned name as install did. It also empties the
        // folder, which the count of one in the next round relies on.
        ASSERT_TRUE(m_links->onApplicationUninstalled(item).ok);
        EXPECT_TRUE(applicationEntries().isEmpty());
    }
}

TEST_F(OSLinksLinuxTest, LauncherOutsideTheBuildIsRefusedAndNoCommandMeansNoEntry)
{
    ToolBuild escaping;
    escaping.command = "../other/bin/tool.sh";
    const LocalFeedItem refused = makeItem(escaping);
    const Result<void> result = m_links->onApplicationInstalled(refused);
    EXPECT_EQ(result.error, "Invalid symbols in path: ../other/bin/tool.sh");
    EXPECT_TRUE(applicationEntries().isEmpty());
    // The record and the channel icon exist although the install failed, so a refused launcher
    // does not roll these two back.
    EXPECT_TRUE(QFileInfo::exists(refused.getInstallDir() + "/.symlink"));
    EXPECT_TRUE(QFileInfo::exists(refused.getChannel().getChannelDirectory() + "/.icon.svg"));

    ToolBuild noCommand;
    noCommand.command.clear();
    // Another channel gives this item its own folder, away from the record left by the refused
    // install above.
    noCommand.channelId = "ch-1";
    const LocalFeedItem plain = makeItem(noCommand);
    EXPECT_TRUE(m_links->onApplicationInstalled(plain).ok);
    EXPECT_TRUE(m_links->onApplicationRefresh(plain).ok);
    EXPECT_TRUE(m_links->onApplicationUninstalled(plain).ok);
    EXPECT_FALSE(QFileInfo::exists(plain.getInstallDir() + "/.symlink"));
    EXPECT_TRUE(applicationEntries().isEmpty());
    // Holds for both halves of the test: neither a refused launcher nor a tool without a command
    // touches the icon cache.
    EXPECT_TRUE(iconCacheRuns().isEmpty());
}

// A clash is a logged warning and not an error: both hooks succeed. One install and one refresh
// each report it once, which gives the count of 2, along with the other entry's missing icon.
TEST_F(OSLinksLinuxTest, EntryWithTheSameWindowClassElsewhereIsReported)
{
    const QString systemEntry = m_home + "/usr/share/applications/vendor-demo.desktop";
    writeText(systemEntry, "[Desktop Entry]\nName=Vendor\nStartupWMClass=halvorn-demo\nIcon=/nowhere/icon.svg");
    writeText(m_home + "/usr/share/applications/unrelated.desktop", "[Desktop Entry]\nStartupWMClass=other");
    MessageRecorder messages;
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
    ASSERT_TRUE(m_links->onApplicationRefresh(item).ok); // its own entry is no clash

    EXPECT_EQ(messages.count(QtCriticalMsg, "Found clashing Desktop entry for halvorn-demo: " + systemEntry), 2);
    EXPECT_EQ(messages.count(QtCriticalMsg, "Icon file /nowhere/icon.svg doesn't exist, icon in launcher might be broken"), 2);
    // Counts clash lines of any wording, so an additional report about the unrelated entry or the
    // tool's own would raise it above 2.
    EXPECT_EQ(messages.messages(QtCriticalMsg).filter("clashing").size(), 2);
}

TEST_F(OSLinksLinuxTest, BaseImageLosesItsRecordAndFeedMarker)
{
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_links->onApplicationInstalled(item).ok);
    const QString feedMarker = LocalFeedItem::getFeedItemFile(item.getInstallDir());
    writeText(feedMarker, "{}");
    // Takes the folder rather than the item. The repeated call at the end finds neither file and
    // must still succeed, so a missing file is no error here.
    ASSERT_TRUE(m_links->cleanupBaseImageBeforePatch(item.getInstallDir()).ok);
    EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + "/.symlink"));
    EXPECT_FALSE(QFileInfo::exists(feedMarker));
    EXPECT_TRUE(QFileInfo::exists(launcherPath(item)));
    EXPECT_TRUE(m_links->cleanupBaseImageBeforePatch(item.getInstallDir()).ok);
}

TEST_F(OSLinksLinuxTest, IntegrationManagerHandsOutAHandlerForTheUsersApplicationsFolder)
{
    OSIntegrationManagerLinux integration(nullptr, QString());
    // The manager returns a raw pointer that the caller owns, hence the unique_ptr. The fixture's
    // own handler is not involved, so the entry found below comes from this one.
    const std::unique_ptr<OSLinks> handler(integration.createActivationHandler(&m_channelSettings));
    ASSERT_TRUE(handler);
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(handler->onApplicationInstalled(item).ok);
    EXPECT_EQ(applicationEntries(), QStringList { "halvorn-demo.desktop" });
}
