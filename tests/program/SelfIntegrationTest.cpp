/*
 * Runs the built program as a process in a private home and checks what it leaves in the user's
 * desktop: menu and autostart entries, icon, scheme handler and its own installed copy. Each test
 * gets its run from makeRun, starts it, waits for its exit and only then reads the home and the
 * stubs' record. The runs of one test share both, so what an earlier run wrote is still there for
 * a later one.
 */
#include "ProgramRun.h"

#include "support/RecordingScript.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A private home whose own installed copy is missing until a test puts one
// there, and a stub folder first on PATH whose programs record how they were
// started ("name [a] [b]", one line each).
class SelfIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_home = m_temp.filePath(QStringLiteral("home"));
        m_stubs = m_temp.filePath(QStringLiteral("stubs"));
        m_starts = m_temp.filePath(QStringLiteral("starts.txt"));
        ASSERT_TRUE(QDir().mkpath(m_stubs));
        // Stubs in place of the desktop's own tools: the scheme registration is written down
        // instead of being made.
        writeRecorder(m_stubs + QStringLiteral("/xdg-mime"), QStringLiteral("xdg-mime"));
        writeRecorder(m_stubs + QStringLiteral("/update-icon-caches"), QStringLiteral("update-icon-caches"));
    }

    void writeRecorder(const QString& path, const QString& label) const { ASSERT_TRUE(writeRecordingScript(path, label, m_starts)); }

    // A run with the stubs first on PATH and no installed copy yet.
    std::unique_ptr<ProgramRun> makeRun(const QString& program = QStringLiteral(AMBREL_PROGRAM))
    {
        auto run = std::make_unique<ProgramRun>(m_home, program);
        // Comes after the constructor, so that nothing it may have put there stays. A test that
        // needs a program in this folder must therefore put it there after makeRun.
        QDir(binDir()).removeRecursively();
        run->environment().insert(QStringLiteral("PATH"), m_stubs + QLatin1Char(':') + run->environment().value(QStringLiteral("PATH")));
        return run;
    }

    QString binDir() const { return m_home + QStringLiteral("/.local/share/Halvorn/Ambrel/bin"); }
    QString applicationsEntry() const { return m_home + QStringLiteral("/.local/share/applications/halvorn-ambrel.desktop"); }
    QString autostartEntry() const { return m_home + QStringLiteral("/.config/autostart/halvorn-ambrel.desktop"); }
    // Only whole lines: a stub may be half-way through writing its line.
    QStringList starts() const
    {
        const QByteArray text = readFile(m_starts);
        // Without a newline lastIndexOf gives -1, so left(0) yields no lines. With "a\nb" it gives
        // 1, and left(2) keeps only "a".
        return QString::fromUtf8(text.left(text.lastIndexOf('\n') + 1)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static QString validate(const QString& path)
    {
        QProcess validator;
        validator.setProcessChannelMode(QProcess::MergedChannels);
        validator.start(QStringLiteral("desktop-file-validate"), { path });
        if (!validator.waitForFinished(30000))
            return QStringLiteral("desktop-file-validate did not finish");
        // The suffix keeps the answer non-empty even when the validator fails without a word, as
        // callers take an empty string for a valid entry.
        return validator.exitCode() == 0 ? QString() : QString::fromUtf8(validator.readAll()) + QStringLiteral(" (failed)");
    }

    // Deleted with its contents when the fixture ends. GoogleTest builds a new fixture for each
    // test, so no home or record carries over.
    QTemporaryDir m_temp;
    QString m_home;
    QString m_stubs;
    QString m_starts;
};

const QString REGISTRATION = QStringLiteral("xdg-mime [default] [halvorn-ambrel.desktop] [x-scheme-handler/halvorn]");

} // namespace

TEST_F(SelfIntegration, TheInstalledCopyIntegratesIntoTheDesktopAndUninstallRemovesItsEntries)
{
    const QString installed = binDir() + QStringLiteral("/halvorn-ambrel");
    auto installedRun = makeRun(installed);
    ASSERT_TRUE(QDir().mkpath(binDir()));
    // A hard link runs the program from the bin folder as a copy would.
    if (::link(AMBREL_PROGRAM, QFile::encodeName(installed).constData()) != 0) {
        // link() fails across file systems, for one, and then a real copy serves.
        ASSERT_TRUE(QFile::copy(QStringLiteral(AMBREL_PROGRAM), installed));
    }
    installedRun->start({ QStringLiteral("--integrate-into-system") });
    ASSERT_TRUE(installedRun->waitForExit(120000)) << installedRun->log().toStdString();
    EXPECT_EQ(installedRun->exitCode(), 0) << installedRun->log().toStdString();

    // The newlines on both sides make this match the whole line, so an extra argument would fail
    // it. %u is where the desktop puts the address to open; the autostart entry has none.
    EXPECT_TRUE(readFile(applicationsEntry()).contains("\nExec=" + installed.toUtf8() + " %u\n"));
    EXPECT_TRUE(readFile(autostartEntry()).contains("\nExec=" + installed.toUtf8() + " --minimize\n"));
    EXPECT_EQ(validate(applicationsEntry()), QString());
    EXPECT_EQ(validate(autostartEntry()), QString());
    EXPECT_TRUE(readFile(m_home + QStringLiteral("/.local/share/Halvorn/Ambrel/ambrel.svg")).startsWith("<svg"));
    // The scheme is registered once, with the applications entry: the desktop
    // looks handlers up among applications, not autostart entries.
    EXPECT_EQ(starts().filter(QStringLiteral("xdg-mime")), QStringList({ REGISTRATION }));

    // Not through makeRun, which would delete the bin folder and the program in it. The copied
    // environment keeps the stubs first on PATH for this run too.
    auto uninstall = std::make_unique<ProgramRun>(m_home, installed);
    uninstall->environment() = installedRun->environment();
    uninstall->start({ QStringLiteral("--uninstall") });
    ASSERT_TRUE(uninstall->waitForExit(120000));
    EXPECT_EQ(uninstall->exitCode(), 0) << uninstall->log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(applicationsEntry()));
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    EXPECT_TRUE(QFileInfo::exists(installed));
    // Still the one line from the integration: uninstalling made no further xdg-mime call.
    EXPECT_EQ(starts().filter(QStringLiteral("xdg-mime")).size(), 1);
}

TEST_F(SelfIntegration, AFirstStartOutsideBinInstallsItselfAndHandsOverToTheCopy)
{
    auto first = makeRun();
    const QString appImage = m_temp.filePath(QStringLiteral("Downloads/halvorn-ambrel.AppImage"));
    writeRecorder(appImage, QStringLiteral("installed copy"));
    // The AppImage runtime sets this variable to the image's path. Here it names a recorder, so
    // what is installed and started only writes down its arguments.
    first->environment().insert(QStringLiteral("APPIMAGE"), appImage);
    // Started by the desktop to open an address: the copy opens it.
    const QString address = QStringLiteral("halvorn://demo-ide.test/open?file=a");
    first->start({ address });
    // Read while the process runs; the copy must be told this same number to wait for.
    const qint64 pid = first->pid();
    ASSERT_TRUE(first->waitForExit(120000)) << first->log().toStdString();
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(first->log().contains(QLatin1String("Ambrel app is installed to .local"))) << first->log().toStdString();

    EXPECT_EQ(readFile(binDir() + QStringLiteral("/halvorn-ambrel")), readFile(appImage));
    // The copy is a process of its own and may write its line after the first one has exited, so
    // the record is polled.
    ASSERT_TRUE(waitUntil([&] { return !starts().filter(QStringLiteral("installed copy")).isEmpty(); }, 30000));
    // The copy logs where this start was told to.
    EXPECT_EQ(starts().filter(QStringLiteral("installed copy")),
        QStringList { "installed copy [--wait-for-pid] [" + QString::number(pid) + "] [--update-successful] [--log-path] ["
            + QFileInfo(first->logPath()).path() + "] [" + address + "]" });
    // The first start writes no menu entry itself, and the recorder in the copy's place writes
    // none either.
    EXPECT_FALSE(QFileInfo::exists(applicationsEntry()));
}

TEST_F(SelfIntegration, ASnapshotBuildSkipsTheIntegrationAndEnds)
{
    auto run = makeRun(QStringLiteral(AMBREL_SNAPSHOT_PROGRAM));
    run->start({ QStringLiteral("--integrate-into-system") });
    ASSERT_TRUE(run->waitForExit(120000));
    EXPECT_EQ(run->exitCode(), 0);
    // makeRun removed this folder, so finding it here would mean that the snapshot build had
    // created it.
    EXPECT_FALSE(QFileInfo::exists(binDir()));
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    EXPECT_TRUE(starts().isEmpty());
}
