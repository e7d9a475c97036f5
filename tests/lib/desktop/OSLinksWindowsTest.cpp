/*
 * Runs the Windows shortcut handler on a private home where a shortcut is a two-line text file, so
 * the tests can read and write shortcuts with plain file calls. A test typically builds a tool
 * with makeItem, passes it to one of the handler's onApplication methods, and then looks at the
 * Start menu, the Desktop, the TaskBar and the build's .symlink file. That file records the
 * shortcut's path below the Start menu without its extension. Refresh and uninstall both read it,
 * so a wrong record must never lead them to delete other files.
 */
#include "ToolEntryFixture.h"

#include "desktop/OSLinksWindows.h"
#include "foundation/OS.h"
#include "support/MessageRecorder.h"
#include "support/ScopedPlatformOverride.h"
#include "support/Win32IntegrationTestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString FOLDER = QStringLiteral("Halvorn Ambrel");

// Takes the path by value because replace works in place; "bin/demo.sh" comes back as
// "bin\demo.sh" and the caller's string stays as it was.
QString windowsPath(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }

// Creates the parent folders first, since opening a file for writing does not, and replaces what
// an existing file held. The ASSERT needs a void function and leaves only this helper, so the
// calling test runs on after a failure.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A shortcut as the test backend stores it: target, then description.
void writeShortcut(const QString& path, const QString& target, const QString& description = QStringLiteral("mine"))
{
    // Must keep the same layout as shortcutText, since tests compare files written here or by the
    // handler with that form.
    writeText(path, (windowsPath(target) + QLatin1Char('\n') + description + QLatin1Char('\n')).toUtf8());
}

} // namespace

// The Windows shortcut handler under the Windows flags, with shortcuts as
// small files in the private home's Start menu, Desktop and TaskBar folders.
class OSLinksWindowsTest : public ToolEntryFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it fills m_applications and switches to the private
        // home before a handler exists. The handler gets a pointer to the base's channel settings,
        // which are destroyed after m_windows and so outlive it.
        ToolEntryFixture::SetUp();
        m_windows = std::make_unique<OSLinksWindows>(FOLDER, &m_channelSettings);
    }

    // The private home's applications folder serves as the Start menu. A relative name such as
    // "Halvorn Ambrel/Demo IDE" gets ".lnk" here, while the .symlink record holds it without the
    // extension.
    QString startMenuLink(const QString& relative) const { return m_applications + QLatin1Char('/') + relative + QStringLiteral(".lnk"); }
    static QString shortcutText(const QString& target, const QString& description)
    {
        return windowsPath(target) + QLatin1Char('\n') + description + QLatin1Char('\n');
    }
    static QString linkText(const QString& path) { return QString::fromUtf8(readFile(path)); }
    static QString record(const LocalFeedItem& item)
    {
        return QString::fromUtf8(readFile(item.getInstallDir() + QStringLiteral("/.symlink")));
    }

    // The backend and the platform override are declared before m_windows, so they exist before
    // the handler is made and are destroyed after it.
    Win32IntegrationTestBackend m_backend;
    ScopedPlatformOverride m_platform { OS::Platform::Windows };
    std::unique_ptr<OSLinksWindows> m_windows;
};

// Installs one build per row and checks three things that must agree: where the shortcut lies,
// what it contains and what the record says. The first channel gets the bare tool name, later ones
// add the quality name "Release", and a custom name replaces both and becomes the description too.
TEST_F(OSLinksWindowsTest, StartMenuShortcutIsNamedByChannelAndCustomNameAndStartsTheLauncher)
{
    struct Row {
        const char* what;
        QString channelId;
        QByteArray channelSettings; // written when not empty
        QString folder;
        QString relative;
        QString description; // empty: the feed's name and version
    };
    // The custom name "<>|" shows that file name and description part ways: the three restricted
    // characters shrink to a single "_" in the file name, while the description keeps them
    // unchanged. An empty custom name counts as none, so ch-6 falls back to "Demo IDE Release".
    const Row rows[] = {
        { "first channel", "ch-0", {}, FOLDER, FOLDER + "/Demo IDE", {} },
        { "later channel", "ch-3", {}, FOLDER, FOLDER + "/Demo IDE Release", {} },
        { "custom name", "ch-4", R"({"custom_name": "My IDE"})", FOLDER, FOLDER + "/My IDE", "My IDE" },
        { "restricted custom name", "ch-5", R"({"custom_name": "<>|"})", FOLDER, FOLDER + "/_", "<>|" },
        { "empty custom name", "ch-6", R"({"custom_name": ""})", FOLDER, FOLDER + "/Demo IDE Release", {} },
        { "no product folder", "ch-0", {}, QString(), "Demo IDE", {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ToolBuild build;
        build.channelId = row.channelId;
        const LocalFeedItem item = makeItem(build);
        // The settings path comes from the item, so this can only follow makeItem, and it must
        // precede the install that reads the name. Rows with settings have a channel of their own,
        // so one row's file does not rename another row's shortcut.
        if (!row.channelSettings.isEmpty())
            writeText(item.getChannel().getChannelDirectory() + QStringLiteral("/.channel.settings.json"), row.channelSettings);
        // The product folder is given at construction, so each row needs its own handler instead
        // of m_windows.
        OSLinksWindows links(row.folder, &m_channelSettings);
        ASSERT_TRUE(links.onApplicationInstalled(item).ok);

        const QString description = row.description.isEmpty() ? item.getFeedItem().getPresentableFullNameAndVersion() : row.description;
        EXPECT_EQ(linkText(startMenuLink(row.relative)), shortcutText(launcherPath(item), description));
        EXPECT_EQ(record(item), row.relative);
        // The rows for ch-3 and ch-6 expect the same path, "Demo IDE Release.lnk". Removing the
        // file makes sure that the later row checks a shortcut written by its own install.
        QFile::remove(startMenuLink(row.relative));
    }
}

// Checks which launcher a shortcut starts and when none is made, then uninstalls and expects no
// shortcut to remain. In each row the install itself must report success, even where the launcher
// is refused.
TEST_F(OSLinksWindowsTest, LauncherChoiceAndToolsWithoutAShortcut)
{
    struct Row {
        const char* what;
        QString command;
        QString x86Command;
        bool x86Only;
        bool windows;
        QString expectedTarget; // relative to the build; empty: no shortcut
        // Whether .symlink exists after the install, which is not the same as having a shortcut:
        // refused launchers and the Linux row still leave a record, and only the empty command
        // leaves none.
        bool recorded;
    };
    const Row rows[] = {
        { "normal launcher", "bin/demo.sh", {}, false, true, "bin/demo.sh", true },
        { "32-bit launcher on a 32-bit system", "bin/demo.sh", "bin/demo32.sh", true, true, "bin/demo32.sh", true },
        { "32-bit launcher on a 64-bit system", "bin/demo.sh", "bin/demo32.sh", false, true, "bin/demo.sh", true },
        { "empty 32-bit launcher", "bin/demo.sh", "", true, true, "bin/demo.sh", true },
        { "launcher outside the build", "../../escape.sh", {}, false, true, {}, true },
        { "absolute launcher", "/bin/sh", {}, false, true, {}, true },
        { "no launcher", "", {}, false, true, {}, false },
        { "not on Windows", "bin/demo.sh", {}, false, false, {}, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ToolBuild build;
        build.command = row.command;
        // A root per row gives each build a fresh install folder, so the check for .symlink cannot
        // find a record from an earlier row.
        build.root = m_temp.filePath(QString::fromLatin1(row.what));
        LocalFeedItem item = makeItem(build);
        // Null and empty differ here: null leaves command_x86 out of the package, while "" writes
        // it as an empty value, which must be passed over in favour of "bin/demo.sh".
        if (!row.x86Command.isNull()) {
            QJsonObject entry = item.getFeedItem().toJson(false);
            QJsonObject package = entry.value("package").toObject();
            package.insert("command_x86", row.x86Command);
            entry.insert("package", package);
            // The item is rebuilt from the changed JSON in the same install folder. No file is
            // created for bin/demo32.sh, so the row compares only the target text.
            item = LocalFeedItem::localApplication(entry, item.getInstallDir(), item.getInstallDir(), item.getChannelId());
        }
        m_backend.x86OnlyWindows = row.x86Only;
        // Held outside the if so that the Linux override lasts until the end of the row and covers
        // the uninstall as well.
        std::unique_ptr<ScopedPlatformOverride> linux;
        if (!row.windows)
            linux = std::make_unique<ScopedPlatformOverride>(OS::Platform::Linux);
        MessageRecorder messages;
        ASSERT_TRUE(m_windows->onApplicationInstalled(item).ok);

        const QString link = startMenuLink(FOLDER + "/Demo IDE");
        if (row.expectedTarget.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(link));
        } else {
            EXPECT_EQ(linkText(link).section('\n', 0, 0), windowsPath(item.getInstallDir() + "/" + row.expectedTarget));
        }
        EXPECT_EQ(QFileInfo::exists(item.getInstallDir() + "/.symlink"), row.recorded);
        // Only the commands "../../escape.sh" and "/bin/sh" may cause warnings; a missing launcher
        // or another platform must stay silent. For "/bin/sh" makeItem does create bin/sh inside
        // the build, so the refusal is about the form of the command, not a missing file.
        const bool refusedLauncher = row.command.contains("..") || row.command.startsWith('/');
        EXPECT_EQ(messages.messages(QtWarningMsg).isEmpty(), !refusedLauncher);
        ASSERT_TRUE(m_windows->onApplicationUninstalled(item).ok);
        EXPECT_FALSE(QFileInfo::exists(link));
    }
    m_backend.x86OnlyWindows = false;
}

// Moves a channel from build 261.1.1 to 261.2.2 and checks that the user's own shortcuts into that
// channel are rewritten while others keep their exact bytes.
TEST_F(OSLinksWindowsTest, DesktopAndTaskBarShortcutsIntoTheChannelFollowTheNewBuild)
{
    ToolBuild first;
    first.channelId = "ch-1";
    first.build = "261.1.1";
    const LocalFeedItem oldBuild = makeItem(first);
    ToolBuild sibling = first;
    // "ch-10" begins with "ch-1", so comparing paths as plain text prefixes would take this
    // channel for the changed one. The match has to end at a folder boundary.
    sibling.channelId = "ch-10";
    const LocalFeedItem siblingBuild = makeItem(sibling);
    ToolBuild next = first;
    next.build = "261.2.2";
    const LocalFeedItem newBuild = makeItem(next);

    const QString desktop = OSLinksWindows::desktopFolder();
    const QString taskBar = OSLinksWindows::pinnedTaskBarFolder();
    EXPECT_EQ(desktop, m_home + "/Desktop");
    EXPECT_EQ(QDir::cleanPath(taskBar), m_home + "/.local/share/Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar");

    writeShortcut(desktop + "/Mine.lnk", launcherPath(oldBuild));
    // Neither the name nor the exact target matters: this file lacks the .lnk ending and points at
    // bin/other.exe, yet it is followed. The result starts the new launcher and is expected under
    // "any name.txt.lnk".
    writeShortcut(desktop + "/any name.txt", oldBuild.getInstallDir() + "/bin/other.exe");
    writeShortcut(taskBar + "/Pinned.lnk", launcherPath(oldBuild));
    writeShortcut(desktop + "/Sibling.lnk", launcherPath(siblingBuild));
    writeShortcut(desktop + "/Elsewhere.lnk", m_temp.filePath("elsewhere/tool.exe"));
    writeText(desktop + "/notes.txt", "not a shortcut");
    const QByteArray siblingBefore = readFile(desktop + "/Sibling.lnk");
    const QByteArray elsewhereBefore = readFile(desktop + "/Elsewhere.lnk");

    // The new build comes first and the old one second.
    ASSERT_TRUE(m_windows->onApplicationChanged(newBuild, oldBuild).ok);

    const QString current = shortcutText(launcherPath(newBuild), newBuild.getFeedItem().getPresentableFullNameAndVersion());
    EXPECT_EQ(linkText(desktop + "/Mine.lnk"), current);
    EXPECT_EQ(linkText(desktop + "/any name.txt.lnk"), current);
    EXPECT_EQ(linkText(taskBar + "/Pinned.lnk"), current);
    // No install was called before, so the change itself has to create the Start menu shortcut.
    EXPECT_EQ(linkText(startMenuLink(FOLDER + "/Demo IDE Release")), current);
    EXPECT_EQ(readFile(desktop + "/Sibling.lnk"), siblingBefore);
    EXPECT_EQ(readFile(desktop + "/Elsewhere.lnk"), elsewhereBefore);
    EXPECT_EQ(readFile(desktop + "/notes.txt"), QByteArray("not a shortcut"));
}

// Follows one shortcut through its life: install, rename by channel settings, refresh, removal and
// uninstall.
TEST_F(OSLinksWindowsTest, RefreshAfterARenameMovesTheShortcutAndUninstallRemovesIt)
{
    const LocalFeedItem item = makeItem({});
    ASSERT_TRUE(m_windows->onApplicationInstalled(item).ok);
    const QString oldLink = startMenuLink(FOLDER + "/Demo IDE");
    ASSERT_TRUE(QFileInfo::exists(oldLink));

    writeText(item.getChannel().getChannelDirectory() + "/.channel.settings.json", R"({"custom_name": "Renamed"})");
    ASSERT_TRUE(m_windows->onApplicationRefresh(item).ok);
    const QString newLink = startMenuLink(FOLDER + "/Renamed");
    // The refresh must delete the shortcut under the old name as well as write the new one;
    // otherwise the tool would show twice in the Start menu.
    EXPECT_FALSE(QFileInfo::exists(oldLink));
    EXPECT_EQ(linkText(newLink), shortcutText(launcherPath(item), "Renamed"));
    EXPECT_EQ(record(item), FOLDER + "/Renamed");

    // onApplicationRemoved leaves the shortcut in place; onApplicationUninstalled is the call that
    // deletes it together with the record.
    ASSERT_TRUE(m_windows->onApplicationRemoved(item).ok);
    EXPECT_TRUE(QFileInfo::exists(newLink));
    ASSERT_TRUE(m_windows->onApplicationUninstalled(item).ok);
    EXPECT_FALSE(QFileInfo::exists(newLink));
    EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + "/.symlink"));
}

// Feeds bad records to both refresh and uninstall. Each call must still succeed, log one warning
// and leave both foreign shortcuts alone.
TEST_F(OSLinksWindowsTest, RecordsNamingFilesOutsideTheProductFolderRemoveNothing)
{
    const QString victim = m_applications + "/victim.lnk";
    const QString otherFolder = m_applications + "/Other/victim.lnk";
    // Covers a name without the product folder, parent steps with either kind of slash, a
    // neighbouring folder, absolute paths in both styles and the product folder itself without a
    // file name.
    const QStringList records {
        "victim",
        "../victim",
        FOLDER + "/../victim",
        FOLDER + "\\..\\victim",
        "Other/victim",
        m_applications + "/victim",
        "C:\\victim",
        FOLDER,
    };
    for (const QString& recorded : records) {
        SCOPED_TRACE(recorded.toStdString());
        for (const bool refresh : { false, true }) {
            const LocalFeedItem item = makeItem({});
            // Both shortcuts point at this item's own launcher, so their target gives no reason to
            // spare them; only the check of the recorded path does. They and the record are
            // written anew on each pass, because a refresh may replace the record.
            writeShortcut(victim, launcherPath(item));
            writeShortcut(otherFolder, launcherPath(item));
            writeText(item.getInstallDir() + "/.symlink", recorded.toUtf8());
            MessageRecorder messages;
            ASSERT_TRUE(refresh ? m_windows->onApplicationRefresh(item).ok : m_windows->onApplicationUninstalled(item).ok);
            EXPECT_TRUE(QFileInfo::exists(victim));
            EXPECT_TRUE(QFileInfo::exists(otherFolder));
            EXPECT_EQ(messages.messages(QtWarningMsg).filter("Ignoring link record").size(), 1);
        }
    }
}

// Cleanup looks at the target of each shortcut in the product folder: Gone.lnk goes, while
// Here.lnk and the text file stay. Outside.lnk has the same missing target but lies one folder
// higher, where cleanup must not delete.
TEST_F(OSLinksWindowsTest, CleanupDeletesOnlyShortcutsWhoseTargetIsGone)
{
    const QString folder = m_applications + "/" + FOLDER;
    const QString existing = m_temp.filePath("tools/here.exe");
    writeText(existing, "");
    writeShortcut(folder + "/Gone.lnk", m_temp.filePath("tools/gone.exe"));
    writeShortcut(folder + "/Here.lnk", existing);
    writeText(folder + "/readme.txt", "no shortcut");
    writeShortcut(m_applications + "/Outside.lnk", m_temp.filePath("tools/gone.exe"));

    m_windows->cleanupOsLinks();

    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({ "Here.lnk", "readme.txt" }));
    EXPECT_TRUE(QFileInfo::exists(m_applications + "/Outside.lnk"));
}
