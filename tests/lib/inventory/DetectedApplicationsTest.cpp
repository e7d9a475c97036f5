/*
 * Desktop entries naming a tool folder, a "build.txt" in that folder and a matching product in the
 * remote feed together make a detected item, and these tests vary one of the three at a time. Most
 * go through detect(), which runs the whole path from the entry files to the list of items. Others
 * call the scanner directly to see the candidate folders, the walk over entry files, the words
 * learnt from the feed or the refusal of invalid items. What they share is the fixture's private
 * folders and remote.items, so files and feed must be in place before the scan is run.
 */
#include "DetectionFixture.h"

#include "inventory/DetectedApplicationsScannerLinux.h"
#include "support/MessageRecorder.h"

TEST_F(Detection, ToolWithTheMakersWindowClassIsDetectedAtItsFolder)
{
    tool("opt/tool", "TT-241.15989.150");
    // The folder is what stands before the last "/bin" of the command once the quotes are off, so
    // "opt/tool/bin/tool.sh" leads to "opt/tool".
    desktopEntry("tool.desktop", "halvorn-tool", "\"" + path("opt/tool/bin/tool.sh") + "\" %f");

    const QList<LocalFeedItem> items = detect();
    ASSERT_EQ(items.size(), 1);
    const LocalFeedItem& item = items.first();
    // Items carry canonical paths, and the temporary folder may itself lie behind a link, so the
    // expected path is resolved as well.
    const QString folder = QFileInfo(path("opt/tool")).canonicalFilePath();
    EXPECT_EQ(item.getInstallDir(), folder);
    EXPECT_EQ(item.getApplicationDir(), folder);
    // The channel id is "LOCAL" followed by what stands after "TT-" in build.txt.
    EXPECT_EQ(item.getChannelId(), "LOCAL241.15989.150");
    EXPECT_TRUE(item.isDetected());
    // The build and the shown version come from build.txt; the feed entry itself says "241.1" and
    // "2024.1".
    EXPECT_EQ(item.getBuild(), "241.15989.150");
    EXPECT_EQ(item.getFeedItem().getPresentableVersion(), "241.15989.150");
    EXPECT_EQ(item.toJson(false).value("icon_url").toString(), "https://example.test/icon.svg");
    EXPECT_FALSE(item.getWindowsUninstallerFile().has_value());
    const LocalChannel channel = item.getChannel();
    EXPECT_TRUE(channel.isDetected());
    EXPECT_EQ(channel.getChannelDirectory(), folder);
    EXPECT_EQ(channel.getApplicationType(), "T");
}

TEST_F(Detection, InstallFoldersNamedByDesktopEntries)
{
    // The folders named here are not created by the test, so the result rests on the text of the
    // entry. The window class is compared with its case: "Halvorn-tool" gives nothing although its
    // command has a "/bin". A command without "/bin" is taken whole, and in the "halvorn-snap" row
    // the folder comes from the icon instead of the command. Of the two commands under
    // "/root/apps", 193.5662.53 gives no candidate while 201.6668.121 does.
    const struct {
        const char* windowClass;
        QString exec;
        QString icon;
        QString folder; // empty: no candidate
    } rows[] = {
        { "halvorn-tool", "\"/opt/tool/bin/tool.sh\" %f", "", "/opt/tool" },
        { "Halvorn-tool", "/opt/other/bin/tool.sh", "", "" },
        { "xterm", "/opt/other/bin/tool.sh", "", "" },
        { "halvorn-snap", "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/tool.desktop /snap/bin/tool",
            "/snap/tool/12/bin/tool.png", "/snap/tool/12" },
        // The cut is taken at the last "/bin", even inside an argument.
        { "halvorn-arg", "/opt/argtool/bin/tool.sh --config=/etc/tool/binary.cfg", "", "/opt/argtool/bin/tool.sh --config=/etc/tool" },
        { "halvorn-own", "/root/apps/T/ch-0/193.5662.53/bin/tool.sh", "", "" },
        { "halvorn-own2", "/root/apps/T/ch-0/201.6668.121/bin/tool.sh", "", "/root/apps/T/ch-0/201.6668.121" },
        { "halvorn-nobin", "/opt/plain/tool.sh", "", "/opt/plain/tool.sh" },
    };
    for (const auto& row : rows) {
        // Leaves a.desktop as the only entry in the folder, so a row sees nothing but its own.
        QDir(path("home/share/applications")).removeRecursively();
        desktopEntry("a.desktop", row.windowClass, row.exec, row.icon);
        const QSet<QString> folders = DetectedApplicationsScannerLinux::findInstallDirs({});
        const QSet<QString> expected = row.folder.isEmpty() ? QSet<QString>() : QSet<QString> { row.folder };
        EXPECT_EQ(folders, expected) << row.windowClass;
    }

    // The last row's a.desktop is still there, which is why "/opt/plain/tool.sh" is expected too.
    // The two new entries name one folder, with and without quotes, and the set holds it once.
    desktopEntry("b.desktop", "halvorn-tool", "/opt/tool/bin/tool.sh");
    desktopEntry("c.desktop", "halvorn-tool", "\"/opt/tool/bin/tool.sh\"");
    EXPECT_EQ(DetectedApplicationsScannerLinux::findInstallDirs({}), (QSet<QString> { "/opt/plain/tool.sh", "/opt/tool" }));
}

TEST_F(Detection, SnapStyleEntryResolvesThroughItsIcon)
{
    // The command only names "/snap/bin/tool", which is not in the tool's folder. The icon's path
    // cut before "/bin" gives "snap/tool/12", where build.txt lies; the icon file itself is never
    // written, so its path alone has to be enough.
    tool("snap/tool/12", "TT-241.1");
    desktopEntry(
        "tool_tool.desktop", "halvorn-tool", "env BAMF_DESKTOP_FILE_HINT=/x.desktop /snap/bin/tool %U", path("snap/tool/12/bin/tool.png"));
    const QList<LocalFeedItem> items = detect();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().getInstallDir(), QFileInfo(path("snap/tool/12")).canonicalFilePath());
}

TEST_F(Detection, BuildFileRules)
{
    // "TT-" takes three bytes, so this many digits fill the file exactly to the limit, and one
    // more digit puts it one byte over.
    const QByteArray longBuild(DetectedApplicationsScanner::MAX_BUILD_FILE_SIZE - 3, '7');
    // The text must split at hyphens into exactly two parts: "TT241.1" has one and "TT-241-1" has
    // three, so both are refused, while "TT-" passes with an empty build. Nothing is trimmed, so a
    // line break ends up in the channel id. The explicit length 11 keeps the NUL and the "-x"
    // after it in the array; were that tail not dropped before the split, its hyphen would make a
    // third part and the row would find nothing.
    const struct {
        const char* name;
        QByteArray content;
        bool detected;
        QString channelId;
    } rows[] = {
        { "at the size limit", "TT-" + longBuild, true, "LOCAL" + QString::fromLatin1(longBuild) },
        { "one byte over", "TT-" + longBuild + "7", false, "" },
        { "line break kept", "TT-241.1\n", true, "LOCAL241.1\n" },
        { "code and hyphen only", "TT-", true, "LOCAL" },
        { "three parts", "TT-241-1", false, "" },
        { "no hyphen", "TT241.1", false, "" },
        { "unknown code", "XX-241.1", false, "" },
        { "text after NUL dropped", QByteArray("TT-241.1\0-x", 11), true, "LOCAL241.1" },
    };
    desktopEntry("tool.desktop", "halvorn-tool", path("opt/tool/bin/tool.sh"));
    for (const auto& row : rows) {
        tool("opt/tool", row.content);
        // A recorder for each row, made before the scan, keeps the warnings of one row apart from
        // those of the next.
        MessageRecorder log;
        const QList<LocalFeedItem> items = detect();
        // Stops the test on a wrong count, since first() must not be called on an empty list.
        ASSERT_EQ(items.size(), row.detected ? 1 : 0) << row.name;
        if (row.detected) {
            EXPECT_EQ(items.first().getChannelId(), row.channelId) << row.name;
        }
        // Only a well-formed file with a code the feed lacks gives this warning; an oversized or
        // badly split file is refused without it.
        const bool warned = log.messages(QtWarningMsg).join("|").contains("Failed to find product by code");
        EXPECT_EQ(warned, QByteArray(row.name) == "unknown code") << row.name;
    }
}

TEST_F(Detection, LauncherMustBeAFileInTheToolFolder)
{
    desktopEntry("tool.desktop", "halvorn-tool", path("opt/tool/bin/tool.sh"));
    // Written by hand because tool() would also create bin/tool.sh, the file that has to be
    // missing here.
    write("opt/tool/build.txt", "TT-241.1");
    const struct {
        const char* name;
        QString command;
        bool detected;
    } rows[] = {
        { "launcher missing", "bin/tool.sh", false },
        { "no launcher in the feed", "", true },
        { "launcher is a folder", "bin", false },
    };
    // With "bin" present but empty, "bin/tool.sh" does not exist and "bin" exists as a folder;
    // both refuse the tool. An empty command leaves nothing to check, so that row is detected.
    QDir().mkpath(path("opt/tool/bin"));
    for (const auto& row : rows) {
        remote.items = { feedEntry("T", "TT", "Tool", 10, row.command) };
        EXPECT_EQ(detect().size(), row.detected ? 1 : 0) << row.name;
    }
    // The uninstaller is looked for as bin/Uninstall.exe in the tool folder, and an empty file is
    // enough. The feed entry set next has no command, so the missing launcher does not get in the
    // way.
    write("opt/tool/bin/Uninstall.exe", "");
    remote.items = { feedEntry("T", "TT", "Tool", 10) };
    const QList<LocalFeedItem> items = detect();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(*items.first().getWindowsUninstallerFile(), QFileInfo(path("opt/tool/bin/Uninstall.exe")).canonicalFilePath());
}

TEST_F(Detection, EachProductUsesItsMostStableEntry)
{
    tool("opt/tool", "TT-241.1");
    desktopEntry("tool.desktop", "halvorn-tool", path("opt/tool/bin/tool.sh"));
    // Entries with the same product code compete by order value: 10 replaces 20, and at 5 against
    // 5 the earlier one stays. An order of -1 makes feedEntry() leave out the quality, which then
    // counts as 0 and beats 1. Without a product code an entry can't be matched to "TT-241.1", so
    // nothing is detected.
    const struct {
        const char* name;
        QList<RemoteFeedItem> feed;
        QString detectedName; // empty: nothing detected
    } rows[] = {
        { "equal order: first wins", { feedEntry("T", "TT", "First", 5), feedEntry("T", "TT", "Second", 5) }, "First" },
        { "lower order replaces", { feedEntry("T", "TT", "Eap", 20), feedEntry("T", "TT", "Stable", 10) }, "Stable" },
        { "no quality counts as 0", { feedEntry("T", "TT", "Rated", 1), feedEntry("T", "TT", "Unrated", -1) }, "Unrated" },
        { "empty code takes no part", { feedEntry("T", "", "Nameless", 1) }, "" },
    };
    for (const auto& row : rows) {
        remote.items = row.feed;
        const QList<LocalFeedItem> items = detect();
        ASSERT_EQ(items.size(), row.detectedName.isEmpty() ? 0 : 1) << row.name;
        if (!items.isEmpty()) {
            EXPECT_EQ(items.first().getFeedItem().getPresentableFullName(), row.detectedName) << row.name;
        }
    }
}

TEST_F(Detection, NameWordsFromEveryStoredEntry)
{
    // The empty scan() keeps desktop entries out of the test, and deriving from the scanner leaves
    // start() and the name check as they are.
    class Probe : public DetectedApplicationsScanner {
    public:
        void scan() override { }
    } probe;
    // A scan that finds nothing: only the names the start learnt matter here.
    (void)probe.start({ feedEntry("T", "TT", "Ide Quartz", 20), feedEntry("T", "TT", "Basalt Ide", 10), feedEntry("U", "", "Granite", 1) });
    // Words are compared without regard to case. "Basalt Ide" with order 10 replaces "Ide Quartz"
    // with 20, yet both "basalt" and "quartz" are accepted. "ide" is refused although both names
    // contain it, and "granite" because its entry has no product code. "halvorn" and "ostrand" are
    // accepted without any feed name holding them.
    const struct {
        const char* name;
        bool accepted;
    } rows[] = {
        { "HALVORN Studio", true },
        { "my-ostrand-thing", true },
        { "QUARTZ 2024.app", true }, // kept although its entry was replaced
        { "basalt", true },
        { "tool 241.1", true }, // builds are words too
        { "ide.app", false },
        { "granite", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(probe.canBeOstrandApplicationName(row.name), row.accepted) << row.name;
}

TEST_F(Detection, InvalidItemsAreRefused)
{
    MessageRecorder log;
    DetectedApplicationsScanner scanner;
    // A default-made item is invalid: it is dropped with one critical message, and the start()
    // below still succeeds.
    scanner.addFeedItem(LocalFeedItem());
    scanner.addFeedItem(
        LocalFeedItem::detectedApplication(feedEntry("T", "TT", "Tool", 1).toJson(false), path("x"), "LOCAL1", std::nullopt));
    // Items added before start() are part of its result, so the valid one is returned although the
    // feed is empty.
    const Result<QList<LocalFeedItem>> items = scanner.start(QList<RemoteFeedItem>());
    ASSERT_TRUE(items.ok);
    EXPECT_EQ(items.value.size(), 1);
    ASSERT_EQ(log.messages(QtCriticalMsg).size(), 1);
    EXPECT_TRUE(log.messages(QtCriticalMsg).first().startsWith("Invalid detected item LocalItem{"));
}

TEST_F(Detection, WalkOfDesktopEntries)
{
    // These files have no group line and their Name is still read, whereas a Name under "[Other]"
    // is not and shows as "-" below. The suffix matches in either case.
    write("home/share/applications/B.DESKTOP", "Name=b\n");
    write("home/share/applications/a.desktop", "Name=a\n");
    write("home/share/applications/.hidden.desktop", "Name=h\n");
    write("home/share/applications/sub/c.desktop", "Name=c\n");
    write("home/share/applications/empty.desktop", "");
    write("home/share/applications/other-group.desktop", "[Other]\nName=o\n");
    write("home/share/applications/notes.txt", "Name=t\n");
    write("sys2/applications/d.desktop", "Name=d\n");
    QDir().mkpath(path(".gnome/apps"));
    write(".gnome/apps/g.desktop", "Name=g\n");
    QFile::link(path("nowhere.desktop"), path("sys2/applications/broken.desktop"));

    // "sys1/applications" is not listed because nothing creates it. The order is the data home,
    // the data folders, then ".gnome/apps" in the home.
    EXPECT_EQ(DetectedApplicationsScannerLinux::getAllDesktopEntriesLocations(),
        (QStringList { path("home/share/applications"), path("sys2/applications"), path(".gnome/apps") }));

    QStringList walked;
    const auto record = [&walked](const QString& file, const QMap<QString, QString>& entry) {
        walked << QFileInfo(file).fileName() + "=" + entry.value("Name", "-");
    };
    MessageRecorder log;
    DetectedApplicationsScannerLinux::walkDesktopEntriesLocations(record, {});
    // Within a folder the files come sorted without regard to case, so "a.desktop" precedes
    // "B.DESKTOP". Hidden files, subfolders, other suffixes and the link without a target are
    // passed over, and the empty file is logged instead of being handed on.
    EXPECT_EQ(walked, (QStringList { "a.desktop=a", "B.DESKTOP=b", "other-group.desktop=-", "d.desktop=d", "g.desktop=g" }));
    EXPECT_EQ(log.count(QtDebugMsg, "Cannot read " + path("home/share/applications/empty.desktop")), 1);

    walked.clear();
    // Folders given by the caller take the place of the default ones. A missing one is skipped,
    // and one given twice is walked twice.
    DetectedApplicationsScannerLinux::walkDesktopEntriesLocations(record, { path(".gnome/apps"), path("missing"), path(".gnome/apps") });
    EXPECT_EQ(walked, (QStringList { "g.desktop=g", "g.desktop=g" }));
}

// What the feed names is learnt again once the feed list is another one: a
// tool is described by the feed of the scan, never by an earlier one.
TEST_F(Detection, ProductsFollowTheFeedList)
{
    tool("opt/tool", "TT-241.2");
    desktopEntry("tool.desktop", "halvorn-tool", "\"" + path("opt/tool/bin/tool.sh") + "\" %f");
    // One feed object serves all the calls here, unlike detect(), which makes a new one each time;
    // only so could products of an earlier list linger.
    DetectedApplicationsFeed feed(&remote);
    const auto names = [&feed] {
        QStringList found;
        for (const LocalFeedItem& item : feed.detectedItems().value)
            found << item.getFeedItem().getPresentableFullName();
        return found;
    };
    EXPECT_EQ(names(), QStringList { "Tool Ultimate" });
    EXPECT_EQ(names(), QStringList { "Tool Ultimate" });
    remote.items = { feedEntry("T", "TT", "Tool Renamed", 10, "bin/tool.sh") };
    EXPECT_EQ(names(), QStringList { "Tool Renamed" });
    // The folder and its build.txt are unchanged, but no product has the code "TT" any more, so
    // the tool is no longer reported.
    remote.items = { feedEntry("O", "OO", "Other", 10) };
    EXPECT_EQ(names(), QStringList());
}
