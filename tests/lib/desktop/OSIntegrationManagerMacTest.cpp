/*
 * Exercises the macOS integration manager against a throwaway home folder and two shell stubs that
 * replace osascript and open. A test calls the manager, then checks what it left behind: files on
 * disk, messages caught by the recording subclass, and command lines read back from the log. The
 * stubs append to that log and takeRuns() waits for it, parses it and deletes it, so a second call
 * in the same test starts from an empty record. The install tests also compare whole-folder
 * snapshots, which shows both that an update arrived complete and that a refused one changed no
 * file.
 */
#include "desktop/OSIntegrationManagerMac.h"
#include "desktop/OSLinksMacApp.h"
#include "foundation/CommandLine.h"
#include "support/PrivateHome.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// Expected after "--wait-for-pid" in the relaunch commands. applicationPid() is static, so it can
// run during static initialisation, before an application object exists.
const QString PID = QString::number(QCoreApplication::applicationPid());

// Every file below the folder with its content, for byte-for-byte checks.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden and System are included so that dotfiles and special entries count as changes too.
    // Folders themselves are not recorded: an empty leftover folder does not show up here, which
    // is why the install test also lists the parent folder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative so that snapshots of two different folders can be equal, as when the
        // installed copy is compared with the download.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Collects messages as "title | text", so one string comparison covers both parts. The list grows
// until a test clears it.
class RecordingMacIntegration : public OSIntegrationManagerMac {
public:
    using OSIntegrationManagerMac::OSIntegrationManagerMac;
    QStringList dialogs;

protected:
    void showCriticalMessage(const QString& title, const QString& text) override { dialogs << title + QStringLiteral(" | ") + text; }
};

} // namespace

// A private home under the macOS flags, with recording stubs in place of
// "osascript" and "open" that log each argument on a line of its own and
// end a run with "--end--".
class OSIntegrationManagerMacTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs without a
        // usable temporary folder.
        ASSERT_TRUE(m_temp.isValid());
        m_home = m_temp.filePath("home");
        usePrivateHome(m_home);
        QDir().mkpath(m_home);
        m_log = m_temp.filePath("runs.txt");
        for (const QString& name : { QStringLiteral("osascript"), QStringLiteral("open") }) {
            const QString stub = m_temp.filePath("stubs/" + name);
            // The braces send a whole run through one append to the log. Arguments are passed to
            // printf as data for '%s', so backslashes and percent signs are logged unchanged. A
            // run "open X --args" becomes the four lines open, X, --args and --end--.
            writeFile(stub,
                "#!/bin/sh\n{ echo '" + name.toUtf8() + "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --end--; } >> '"
                    + m_log.toUtf8() + "'\n");
            QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Created here and not in a member initialiser, so that the private home is already set up
        // when the constructor runs.
        m_manager = std::make_unique<RecordingMacIntegration>(&m_commandLine, QString());
        m_manager->setOsaScriptProgram(m_temp.filePath("stubs/osascript"));
        m_manager->setOpenProgram(m_temp.filePath("stubs/open"));
    }

    // The recorded runs, each as its program and arguments.
    QList<QStringList> takeRuns(int expected)
    {
        // Counts end markers because a stub may still be writing when its log file appears. The
        // expected number is a minimum: whatever has been logged by then is returned, so callers
        // that need an exact count compare the result.
        waitUntil([&] { return QString::fromUtf8(readFile(m_log)).count("--end--\n") >= expected; }, 20000);
        QList<QStringList> runs;
        QStringList current;
        for (const QString& line : QString::fromUtf8(readFile(m_log)).split('\n')) {
            // Splitting on newlines leaves an empty string after the last marker; it is dropped
            // because no run is open at that point. An empty line inside a run is kept, since it
            // stands for an empty argument.
            if (line == "--end--") {
                runs << current;
                current.clear();
            } else if (!line.isEmpty() || !current.isEmpty()) {
                current << line;
            }
        }
        // The next call counts markers from zero again; the stubs recreate the file when they
        // append.
        QFile::remove(m_log);
        return runs;
    }

    // A bundle whose executable folder holds this program's executable.
    QString makeBundle(const QString& bundle, const QByteArray& content)
    {
        const QString folder = m_temp.filePath(bundle + "/Contents/MacOS");
        writeFile(folder + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(), content);
        // The nested file makes a copy that skips subfolders visible, and its content follows the
        // bundle's, so a mix of old and new files shows in a snapshot.
        writeFile(folder + "/lib/part.bin", content + " part");
        // Resolves symbolic links, as the temporary folder may be reached through one and the
        // tests compare this path literally with logged arguments. The files have to be written
        // first, because canonicalFilePath() is empty for a path that does not exist.
        return QFileInfo(folder).canonicalFilePath();
    }

    QTemporaryDir m_temp;
    QString m_home;
    QString m_log;
    // Members are destroyed in reverse order, so the manager goes first, while the platform
    // override, the command line it was given a pointer to and the temporary folder still exist.
    ScopedPlatformOverride m_platform { OS::Platform::Mac };
    const CommandLine m_commandLine { QStringList { QStringLiteral("halvorn-ambrel") } };
    std::unique_ptr<RecordingMacIntegration> m_manager;
};

TEST_F(OSIntegrationManagerMacTest, LaunchAgentNamesTheExactExecutablePath)
{
    // Holds the characters that XML treats specially: ampersand, angle brackets and both kinds of
    // quote. Nothing is created at this path; it just has to survive the trip into the plist.
    const QString executable = m_temp.filePath("odd & <dir> \"q\" 'a'/Halvorn Ambrel");
    m_manager->setExecutablePath(executable);
    const QString agent = m_home + "/Library/LaunchAgents/com.halvorn.ambrel.plist";
    ASSERT_TRUE(m_manager->ensureAutorun(true).ok);

    const QStringList lines = QString::fromUtf8(readFile(agent)).split('\n');
    // Nineteen pieces mean eighteen newlines. As the last piece is the closing tag, the file has
    // no trailing newline; one more would give a twentieth, empty piece.
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines.at(0), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(lines.at(5), "    <string>com.halvorn.ambrel.activator</string>");
    EXPECT_TRUE(lines.at(8).startsWith("       <string>"));
    EXPECT_EQ(lines.at(9), "       <string>--minimize</string>");
    EXPECT_EQ(lines.at(18), "</plist>");
    QProcess lint;
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start("xmllint", { "--noout", agent });
    // Also fails when xmllint cannot be started, so the tool has to be on the PATH of the machine
    // that runs the tests.
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();
    QDomDocument document;
    ASSERT_TRUE(document.setContent(readFile(agent)));
    // text() returns the unescaped value, so it must equal the raw path whatever form of escaping
    // was written. The first string of the array is the program, followed by its arguments.
    EXPECT_EQ(
        document.documentElement().firstChildElement("dict").firstChildElement("array").firstChildElement("string").text(), executable);

    ASSERT_TRUE(m_manager->uninstall().ok);
    EXPECT_FALSE(QFileInfo::exists(agent));
    // Turning autorun off when the agent is already gone counts as success.
    EXPECT_TRUE(m_manager->ensureAutorun(false).ok);
}

TEST_F(OSIntegrationManagerMacTest, FinderGetsThePathAsItsOwnArgument)
{
    // Pasted into a script, this text would close the string literal and continue as AppleScript.
    // The test expects it unchanged as the last argument, where the script reads it as item 1 of
    // argv.
    const QString path = m_temp.filePath("a \"b\" \\ c\" to do shell script \"touch x");
    ASSERT_TRUE(m_manager->openFile(path).ok);
    EXPECT_TRUE(m_manager->openSystemProxySettings().ok);
    const QList<QStringList> runs = takeRuns(2);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs.at(0),
        QStringList(
            { "osascript", "-e", "on run argv", "tell application \"Finder\" to reveal POSIX file (item 1 of argv)", "end run", path }));
    EXPECT_EQ(runs.at(1),
        QStringList({ "osascript", "-e", "tell application \"System Preferences\"", "activate",
            "reveal anchor \"Proxies\" of pane id \"com.apple.preference.network\"", "end tell" }));
    EXPECT_EQ(m_manager->getFileManagerName(), "Finder");
}

TEST_F(OSIntegrationManagerMacTest, InstallSwapsInTheNewCopyOrKeepsTheOldOne)
{
    const QString installed = makeBundle("Applications/Halvorn Ambrel.app", "old");
    const QMap<QString, QByteArray> before = snapshot(installed);
    const QString download = makeBundle("download/Halvorn Ambrel.app", "new");

    // A copy that fails: the source is gone.
    m_manager->setUpdateSource(m_temp.filePath("missing"));
    const Result<void> failed = m_manager->install(installed);
    EXPECT_FALSE(failed.ok);
    // The error stays empty although ok is false: the user is told through the dialog and the
    // relaunched copy through "--update-failed".
    EXPECT_EQ(failed.error, QString());
    EXPECT_EQ(snapshot(installed), before);
    ASSERT_EQ(m_manager->dialogs.size(), 1);
    // The text between this prefix and the ending checked below is left open, so the wording of
    // the copy error may vary.
    EXPECT_TRUE(m_manager->dialogs.at(0).startsWith("Halvorn Ambrel | Failed to apply update. Copy failed to " + installed + ". "))
        << m_manager->dialogs.at(0).toStdString();
    EXPECT_TRUE(m_manager->dialogs.at(0).endsWith(". Please re-install Halvorn Ambrel manually"));
    EXPECT_EQ(takeRuns(1), QList<QStringList>({ { "open", installed, "--args", "--update-failed", "--wait-for-pid", PID } }));
    // The installed path ends in Contents/MacOS, so this lists Contents. Finding just MacOS there
    // shows that no visible working copy or backup was left beside it.
    EXPECT_EQ(QDir(QFileInfo(installed).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "MacOS" });

    m_manager->dialogs.clear();
    m_manager->setUpdateSource(download);
    ASSERT_TRUE(m_manager->install(installed).ok);
    // Equality also rules out remains of the old build, which would appear as extra keys or old
    // content.
    EXPECT_EQ(snapshot(installed), snapshot(download));
    EXPECT_EQ(m_manager->dialogs, QStringList());
    EXPECT_EQ(takeRuns(1), QList<QStringList>({ { "open", installed, "--args", "--update-successful", "--wait-for-pid", PID } }));
    EXPECT_EQ(QDir(QFileInfo(installed).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "MacOS" });
}

TEST_F(OSIntegrationManagerMacTest, TargetsThatAreNoInstalledCopyAreRefused)
{
    const QString download = makeBundle("download/Halvorn Ambrel.app", "new");
    m_manager->setUpdateSource(download);
    // Each of these folders misses one condition: the first is shaped like a bundle but lacks this
    // program's executable, the second has the executable but lies outside a bundle. The home
    // folder gets the executable as well, so its absence cannot be the reason for refusing it.
    const QString withoutExecutable = m_temp.filePath("Other.app/Contents/MacOS");
    writeFile(withoutExecutable + "/other", "other");
    const QString notInABundle = m_temp.filePath("plain/MacOS");
    writeFile(notInABundle + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(), "plain");
    writeFile(m_home + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(), "home");

    const QStringList targets { "/", m_home, download, QFileInfo(download).path(), withoutExecutable, notInABundle,
        m_temp.filePath("missing") };
    // Taken over the whole temporary folder, which includes the home, the stubs and the download,
    // so a write to any of them by a refused install breaks the comparison after the loop.
    const QMap<QString, QByteArray> before = snapshot(m_temp.path());
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        m_manager->dialogs.clear();
        const Result<void> installed = m_manager->install(target);
        EXPECT_FALSE(installed.ok);
        // Fatal on purpose, since first() on an empty list is undefined.
        ASSERT_EQ(m_manager->dialogs.size(), 1);
        EXPECT_TRUE(m_manager->dialogs.first().startsWith("Halvorn Ambrel | Failed to apply update. Install target "));
    }
    EXPECT_EQ(snapshot(m_temp.path()), before);
    // No log means no stub ran: a refused target leads to a message but not to a relaunch.
    EXPECT_FALSE(QFileInfo::exists(m_log));
}

TEST_F(OSIntegrationManagerMacTest, CreateChoosesTheMacVariantWithItsLauncherFolder)
{
    // The factory's choice follows the platform override held by the fixture, not the machine the
    // test runs on. The caller owns the returned object.
    const std::unique_ptr<OSIntegrationManager> created(OSIntegrationManager::create(&m_commandLine, QString()));
    EXPECT_NE(dynamic_cast<OSIntegrationManagerMac*>(created.get()), nullptr);
    const std::unique_ptr<OSLinks> links(m_manager->createActivationHandler(nullptr));
    EXPECT_NE(dynamic_cast<OSLinksMacApp*>(links.get()), nullptr);
}
