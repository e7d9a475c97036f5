#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace {

struct CrashRun {
    bool crashed = false;
    int signalNumber = 0;
    QString out;
    QString err;
};

CrashRun runCrashProbe(const QStringList& arguments, const QString& workingDirectory = QString())
{
    QProcess probe;
    if (!workingDirectory.isEmpty())
        probe.setWorkingDirectory(workingDirectory);
    probe.start(QStringLiteral(AMBREL_CRASH_PROBE), arguments);
    probe.waitForFinished(120000);
    CrashRun run;
    run.crashed = probe.exitStatus() == QProcess::CrashExit;
    run.signalNumber = probe.exitCode();
    run.out = QString::fromUtf8(probe.readAllStandardOutput());
    run.err = QString::fromUtf8(probe.readAllStandardError());
    return run;
}

} // namespace

TEST(OurCrashHandler, PrintsTheBacktraceWithSourceLinesAndDiesByAbort)
{
    const std::vector<std::pair<const char*, int>> crashes { { "segv", SIGSEGV }, { "abort", SIGABRT } };
    for (const auto& [mode, signalNumber] : crashes) {
        SCOPED_TRACE(mode);
        const CrashRun run = runCrashProbe({ mode });
        EXPECT_TRUE(run.crashed);
        EXPECT_EQ(run.signalNumber, SIGABRT);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("*** CRASH *** : signal %1:\n").arg(signalNumber))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("ambrel-crash-probe(")) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith("[bt] Execution path:\n[bt] #1 0x")) << run.out.toStdString();
        // addr2line resolved the crashing function to its source line.
        EXPECT_TRUE(run.out.contains("crash-probe.cpp:")) << run.out.toStdString();
    }
}

TEST(OurCrashHandler, ProgramPathWithShellCharactersRunsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath("X");
    const QString path = dir.path() + QStringLiteral("/$(touch X)`touch X`;touch X");
    const CrashRun run = runCrashProbe({ "segv", path }, dir.path());
    EXPECT_TRUE(run.crashed);
    EXPECT_EQ(run.signalNumber, SIGABRT);
    EXPECT_TRUE(run.err.startsWith("*** CRASH *** : signal 11:\n")) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("[bt] Execution path:\n")) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST(OurCrashHandler, WithoutAnyProgramPathOnlyStandardErrorIsWritten)
{
    const CrashRun run = runCrashProbe({ "abort", "" });
    EXPECT_TRUE(run.crashed);
    EXPECT_TRUE(run.err.startsWith("*** CRASH *** : signal 6:\n")) << run.err.toStdString();
    EXPECT_EQ(run.out, QString());
}

// A worker that crashes while the main thread is already inside its exit
// ends the process by SIGABRT with the report whole, never with the exit
// status the main thread gave.
TEST(OurCrashHandler, ACrashOnAWorkerWhileTheMainThreadExitsEndsByAbort)
{
    const CrashRun run = runCrashProbe({ "worker-at-exit" });
    EXPECT_TRUE(run.crashed);
    EXPECT_EQ(run.signalNumber, SIGABRT);
    EXPECT_TRUE(run.err.startsWith("*** CRASH *** : signal 11:\n")) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("[bt] Execution path:\n[bt] #1 0x")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("crash-probe.cpp:")) << run.out.toStdString();
}

// What the crashed program started ends with it, the children of its
// children too, even stopped ones that could not end by themselves (as
// the browser engine's helpers that had not connected yet run on); a
// process in a session of its own (a started tool) stays.
TEST(OurCrashHandler, TheProgramsChildrenEndWithItButNotThoseInASessionOfTheirOwn)
{
    const CrashRun run = runCrashProbe({ "with-children" });
    EXPECT_TRUE(run.crashed);
    EXPECT_EQ(run.signalNumber, SIGABRT);
    const QStringList ids = run.out.section('\n', 0, 0).simplified().split(' ');
    ASSERT_EQ(ids.size(), 3) << run.out.toStdString();
    const auto ended = [](const QString& id) {
        QFile stat("/proc/" + id + "/stat");
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    const qint64 leader = ids[2].toLongLong();
    EXPECT_TRUE(waitUntil([&] { return ended(ids[0]) && ended(ids[1]); }, 10000)) << "a child outlived the crash";
    EXPECT_FALSE(ended(ids[2]));
    ASSERT_GT(leader, 0);
    ::kill(pid_t(leader), SIGKILL);
}
