/*
 * Exercises the Windows integration manager on a Unix-like host, with a test backend in place of
 * the system calls and shell scripts in place of programs. The folder swap is first tested
 * directly, with one simulated obstacle per table row, and then through install(), where the old
 * and new builds are stubs that log which of them was started. Started stubs append to one log
 * that takeStarts() waits for, returns and deletes, so each call covers the starts since the
 * previous one. The remaining tests check argument forms, the autorun entry and the start menu
 * link.
 */
#include "desktop/OSIntegrationManagerWindows.h"
#include "desktop/OSLinksWindows.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/Constants.h"
#include "foundation/Win32Integration.h"
#include "support/PrivateHome.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"
#include "support/Win32IntegrationTestBackend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString PID = QString::number(QCoreApplication::applicationPid());

// The manager with its message box recorded.
class RecordingWindowsIntegration : public OSIntegrationManagerWindows {
public:
    using OSIntegrationManagerWindows::OSIntegrationManagerWindows;
    QStringList dialogs;

protected:
    void showCriticalMessage(const QString& title, const QString& text) override { dialogs << title + QStringLiteral(" | ") + text; }
};

} // namespace

// A private home under the Windows flags, with the test backend standing in
// for Windows and recording stubs that log "label [arg] [arg]" lines.
class OSIntegrationManagerWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        usePrivateHome(m_temp.filePath("home"));
        m_startsLog = m_temp.filePath("starts.txt");
        // The tests that read the starts log depend on this flag; the install test sets it again
        // on the backend it creates for itself.
        m_backend.startsProcesses = true;
    }

    // The label is fixed inside the script because the old and new builds share one file name, and
    // the log must tell them apart. Brackets mark where each argument begins and ends, so "[a b]"
    // is one argument and "[a] [b]" are two.
    void writeStub(const QString& path, const QString& label) const
    {
        writeFile(path,
            "#!/bin/sh\n{ printf '%s' '" + label.toUtf8() + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '"
                + m_startsLog.toUtf8() + "'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList takeStarts(int expected) const
    {
        // The stub prints its newline last, so counting newlines counts finished entries.
        waitUntil([&] { return QString::fromUtf8(readFile(m_startsLog)).count('\n') >= expected; }, 20000);
        const QString text = QString::fromUtf8(readFile(m_startsLog)).trimmed();
        QFile::remove(m_startsLog);
        // Splitting an empty string would give a list with one empty entry, not an empty list.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }

    // The builds are stored under the test program's own file name, which is the name install() is
    // expected to start from the bin folder.
    static QString executableName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

    QTemporaryDir m_temp;
    QString m_startsLog;
    Win32IntegrationTestBackend m_backend;
    ScopedPlatformOverride m_platform { OS::Platform::Windows };
    const CommandLine m_commandLine { QStringList { QStringLiteral("halvorn-ambrel") } };
};

TEST_F(OSIntegrationManagerWindowsTest, FolderSwapKeepsThePreviousBuildWhenAStepFails)
{
    // Each value prepares one situation around a target T, its staging folder T.new and its backup
    // T.old.
    enum Setup { FRESH, LEFTOVERS, OLD_NOT_CREATABLE, TARGET_LOCKED, NEW_NOT_MOVABLE };
    struct Row {
        const char* what;
        Setup setup;
        bool succeeds;
        QString error; // %1 = T, with .old and .new appended where the message names them
        // Just the locked T is retried, with five pauses before giving up. A failed move of T.new
        // ends the attempt without a pause.
        int pauses;
        QStringList folders; // what is left of T, T.new and T.old
        QByteArray targetContent; // of T/build.txt
    };
    // In the last row T has already been moved aside when the second move fails. The expected
    // result, T with the old content and no T.old, means that the previous build was put back;
    // T.new stays behind with the new one.
    const Row rows[] = {
        { "no previous build", FRESH, true, {}, 0, { "T" }, "new" },
        { "leftovers of an earlier attempt", LEFTOVERS, true, {}, 0, { "T" }, "new" },
        { "T.old cannot be created", OLD_NOT_CREATABLE, false, "Update: unable to create directory %1.old, terminating update", 0, { "T" },
            "old" },
        { "T stays locked", TARGET_LOCKED, false, "Update: unable to rename %1 to %1.old, terminating update", 5, { "T", "T.new" }, "old" },
        { "T.new cannot be moved", NEW_NOT_MOVABLE, false, "Update: unable to rename %1.new to %1, terminating update", 0, { "T", "T.new" },
            "old" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const QString source = dir.filePath("download");
        writeFile(source + "/build.txt", "new");
        writeFile(source + "/lib/part.bin", "part");
        const QString target = dir.filePath("bin/T");
        // Needed for the row without a previous build, where nothing else creates the parent
        // folder before the swap.
        QDir().mkpath(dir.filePath("bin"));
        if (row.setup != FRESH)
            writeFile(target + "/build.txt", "old");
        // Both side folders hold a file that neither build contains, so reusing a leftover instead
        // of clearing it would carry stale.txt into T.
        if (row.setup == LEFTOVERS) {
            writeFile(target + ".old/stale.txt", "stale");
            writeFile(target + ".new/stale.txt", "stale");
        }
        if (row.setup == OLD_NOT_CREATABLE) {
            // A link to a missing target takes the name T.old, so no folder can be created there,
            // while an existence check on it reports false. Being no folder, it is also absent
            // from the folder listing below.
            ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), target + ".old"));
        }
        // A fresh backend for each row keeps a simulated move failure from reaching the next row.
        Win32IntegrationTestBackend backend;
        if (row.setup == TARGET_LOCKED)
            backend.failMovesFrom(target);
        if (row.setup == NEW_NOT_MOVABLE)
            backend.failMovesFrom(target + ".new");

        int pauses = 0;
        QString error;
        // The pause is passed in as a callback, so the test counts retries without waiting for
        // them.
        EXPECT_EQ(OSIntegrationManagerWindows::installToBinDirectory(
                      target, source, [&] { ++pauses; }, error),
            row.succeeds);
        // arg() fills every %1 in the text, so "%1 to %1.old" becomes ".../bin/T to
        // .../bin/T.old". Rows that succeed have no placeholder to fill and expect an empty error.
        EXPECT_EQ(error, row.error.isEmpty() ? QString() : row.error.arg(target));
        EXPECT_EQ(pauses, row.pauses);
        // Sorted by name, so the expected lists in the table have to be in that order as well: T
        // before T.new.
        EXPECT_EQ(QDir(dir.filePath("bin")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), row.folders);
        EXPECT_EQ(readFile(target + "/build.txt"), row.targetContent);
        if (row.succeeds) {
            // Shows that subfolders came along and that the new build was not merged with
            // leftovers.
            EXPECT_EQ(readFile(target + "/lib/part.bin"), QByteArray("part"));
            EXPECT_FALSE(QFileInfo::exists(target + "/stale.txt"));
        }
        if (row.setup == OLD_NOT_CREATABLE) {
            EXPECT_FALSE(QFileInfo::exists(target + ".new"));
        }
    }
}

TEST_F(OSIntegrationManagerWindowsTest, InstallRestartsTheBinFolderWithTheOutcomeAndReportsAFailure)
{
    for (const bool locked : { false, true }) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        RecordingWindowsIntegration manager(&m_commandLine, QString());
        const QString bin = manager.getBinDir();
        // The first pass leaves the new build in the bin folder; without this the second would not
        // start from a plain old one.
        QDir(bin).removeRecursively();
        writeStub(bin + "/" + executableName(), "old");
        const QString download = m_temp.filePath(locked ? "download-2" : "download-1");
        // Both builds are runnable scripts, so the label in the log proves which one was in the
        // bin folder at restart.
        writeStub(download + "/" + executableName(), "new");
        manager.setUpdateSource(download);
        int pauses = 0;
        manager.setRetryPause([&] { ++pauses; });
        Win32IntegrationTestBackend backend;
        backend.startsProcesses = true;
        // The failure is registered for the bin folder itself, so the very first move, to the
        // ".old" name, is the one that fails.
        if (locked)
            backend.failMovesFrom(QFileInfo(bin).absoluteFilePath());

        // The target argument has no influence on the expected outcome: the checks below all
        // concern the manager's own bin folder.
        const Result<void> installed = manager.install(QStringLiteral("ignored"));

        EXPECT_EQ(installed.ok, !locked);
        if (locked) {
            EXPECT_EQ(installed.error, "Failed to install");
            EXPECT_EQ(pauses, 5);
            // The reason from the folder swap is expected inside the dialog, while the returned
            // error is just the short "Failed to install".
            const QString reason = "Update: unable to rename " + bin + " to " + bin + ".old, terminating update";
            EXPECT_EQ(manager.dialogs,
                QStringList { "Halvorn Ambrel | Failed to install " + Build::ApplicationFullNameVersionBuildDate + ": " + reason
                    + ". Please re-install Halvorn Ambrel manually" });
            // After a failure the previous build has to run again and be told so. The unlocked
            // pass expects the label "new" and the success flag instead.
            EXPECT_EQ(takeStarts(1), QStringList { "old [--wait-for-pid] [" + PID + "] [--update-failed]" });
        } else {
            EXPECT_EQ(manager.dialogs, QStringList());
            EXPECT_EQ(takeStarts(1), QStringList { "new [--wait-for-pid] [" + PID + "] [--update-successful]" });
        }
    }
}

TEST_F(OSIntegrationManagerWindowsTest, ExplorerAndControlPanelGetTheirArgumentsInWindowsForm)
{
    const QString stubs = m_temp.filePath("stub-bin");
    ScopedEnvironment environment;
    // The stub folder goes first in PATH so that its programs win over installed ones. The colon
    // is the Unix separator, as the test runs on such a host.
    environment.set("PATH", stubs.toUtf8() + ':' + qgetenv("PATH"));
    OSIntegrationManagerWindows manager(&m_commandLine, QString());

    EXPECT_EQ(manager.getFileManagerName(), "Explorer");
    // Called before the explorer stub is written, so the start has to fail. Moving the writeStub()
    // calls above this line would remove the failure case.
    const Result<void> withoutExplorer = manager.openFile(m_temp.filePath("log file.txt"));
    ASSERT_FALSE(withoutExplorer.ok);
    EXPECT_TRUE(withoutExplorer.error.startsWith("Unable to start ")) << withoutExplorer.error.toStdString();

    writeStub(stubs + "/explorer", "explorer");
    writeStub(stubs + "/control", "control");
    const QString path = m_temp.filePath("logs/ambrel log.txt");
    ASSERT_TRUE(manager.openFile(path).ok);
    // The switch and the path form one argument, comma included, with backslashes for slashes: a
    // path /t/a b.txt is logged as [/select,\t\a b.txt]. The path is copied first because
    // replace() changes the string in place.
    EXPECT_EQ(takeStarts(1), QStringList { "explorer [/select," + QString(path).replace('/', '\\') + "]" });
    EXPECT_TRUE(manager.openSystemProxySettings().ok);
    EXPECT_EQ(takeStarts(1), QStringList { "control [inetcpl.cpl,,4]" });
}

TEST_F(OSIntegrationManagerWindowsTest, AutorunUninstallAndTheToolShortcutHandler)
{
    OSIntegrationManagerWindows manager(&m_commandLine, QString());
    // Reads the entry afresh on each call, so the same lambda shows the state after every step.
    const auto autorun = [] {
        return Win32Integration::readRegValue(
            Win32Integration::RegistryHive::CurrentUser, AUTORUN_REGISTRY_PATH, AUTORUN_REGISTRY_ENTRY_NAME);
    };
    ASSERT_TRUE(manager.ensureAutorun(true).ok);
    // The program path is quoted so that spaces in it do not split the command: /a b/t becomes "\a
    // b\t" --minimize.
    EXPECT_EQ(autorun(), "\"" + QString(QCoreApplication::applicationFilePath()).replace('/', '\\') + "\" --minimize");
    ASSERT_TRUE(manager.ensureAutorun(false).ok);
    // A null and an empty QString compare equal, so this check does not tell a removed entry from
    // one with an empty value.
    EXPECT_EQ(autorun(), QString());

    // This one call has to create both the start menu link and the autorun entry; uninstall()
    // below has to remove both again.
    ASSERT_TRUE(manager.ensureOSIntegration(true).ok);
    const QString startMenuLink = m_temp.filePath("home/.local/share/applications/Halvorn Ambrel/Halvorn Ambrel.lnk");
    EXPECT_TRUE(QFileInfo::exists(startMenuLink));
    EXPECT_FALSE(autorun().isEmpty());
    ASSERT_TRUE(manager.uninstall().ok);
    EXPECT_FALSE(QFileInfo::exists(startMenuLink));
    EXPECT_EQ(autorun(), QString());

    // The test takes ownership of both returned objects. dynamic_cast gives null for another
    // variant, so these checks fix the concrete type chosen under the Windows override.
    const std::unique_ptr<OSLinks> links(manager.createActivationHandler(nullptr));
    EXPECT_NE(dynamic_cast<OSLinksWindows*>(links.get()), nullptr);
    const std::unique_ptr<OSIntegrationManager> created(OSIntegrationManager::create(&m_commandLine, QString()));
    EXPECT_NE(dynamic_cast<OSIntegrationManagerWindows*>(created.get()), nullptr);
}
