/*
 * Runs real programs through Processes and checks what they receive, what comes back and what is
 * left afterwards. The waiting calls return a result and hand over output line by line; the
 * detached start returns at once and leaves the output in files of the logs folder, so those tests
 * poll for the content. Other tests cover time-outs, process groups, waiting for a process id, the
 * cleanup of old output files and the search for running processes. The programs are mostly shell
 * one-liners that report facts about themselves, and much of the checking relies on the proc file
 * system of Linux.
 */
#include "foundation/Processes.h"
#include "foundation/Build.h"
#include "foundation/Logging.h"
#include "foundation/ProcessEnvironment.h"

#include "LogCapture.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test gets a logs directory of its own, where detached children leave
// their captured output.
class ProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(logs.isValid());
        initialize_logging(false, logs.path());
    }
    // A null handler brings back Qt's default one. This happens before the fixture's members, and
    // with them the logs folder, are destroyed.
    void TearDown() override { qInstallMessageHandler(nullptr); }

    // Sorted by name, so for one start the stderr file comes first and the stdout file second;
    // tests index the list that way.
    QStringList capturedFiles() const { return QDir(logs.path()).entryList({ QStringLiteral("*-std*.txt") }, QDir::Files, QDir::Name); }

    QTemporaryDir logs;
};

// An executable shell script of that body in folder; its path, or empty.
QString writeScript(const QTemporaryDir& folder, const char* name, const QByteArray& body)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n" + body) < 0)
        return QString();
    // Linux refuses to run a file that is still open for writing, so the script is closed before
    // its path is handed out.
    script.close();
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner) ? path : QString();
}

// What one run gave: its result, and the lines of both channels in the order they arrived.
struct Output {
    Result<void> result;
    QStringList out;
    QStringList err;
};

// Runs the script in /bin/sh, waits for its end and collects the lines. The callbacks refer to the
// local output, which is sound because the call returns after the run. Each line passes through
// qPrintable, so a text with a zero character ends there.
Output runShell(const QString& script, const QMap<QString, QString>& environment = {}, const QString& workingDirectory = QString())
{
    Output output;
    output.result = Processes::executeProcessAndWait(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, workingDirectory,
        [&](const QString& line) { output.out << qPrintable(line); }, [&](const QString& line) { output.err << qPrintable(line); },
        environment);
    return output;
}

// Sets environment variables of this process for one scope.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QMap<QByteArray, QByteArray>& values)
    {
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            // Both maps are filled before the variable is changed. A null value alone would not
            // tell an unset variable from an empty one, so m_wasSet keeps that apart.
            m_saved.insert(it.key(), qEnvironmentVariableIsSet(it.key().constData()) ? qgetenv(it.key().constData()) : QByteArray());
            m_wasSet.insert(it.key(), qEnvironmentVariableIsSet(it.key().constData()));
            qputenv(it.key().constData(), it.value());
        }
    }
    // A variable that was not set before is removed again instead of being left empty, since a
    // child could tell the difference.
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.constBegin(); it != m_saved.constEnd(); ++it) {
            if (m_wasSet.value(it.key()))
                qputenv(it.key().constData(), it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, QByteArray> m_saved;
    QMap<QByteArray, bool> m_wasSet;
};

// A Qt message handler is a plain function that can't capture anything, so the messages go to a
// variable of the file.
QStringList recordedMessages;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) { recordedMessages << message; }

} // namespace

TEST_F(ProcessesTest, ChildGetsRestoredEnvironmentAndVersion)
{
    const QByteArray marker = UNSET_ENVIRONMENT_VARIABLE_MARKER.toUtf8();
    // A variable with the HALVORN_AMBREL_ prefix holds the value that the child gets under the
    // name without it: PATH becomes "/usr/bin:/bin". The exact marker means that the variable is
    // removed, as for LD_LIBRARY_PATH. In upper case the marker is an ordinary value and arrives
    // as ALMOST.
    ScopedEnvironment environment({
        { "PATH", "/opt/launcher/bin:/usr/bin:/bin" },
        { "HALVORN_AMBREL_PATH", "/usr/bin:/bin" },
        { "LD_LIBRARY_PATH", "/opt/launcher/lib" },
        { "HALVORN_AMBREL_LD_LIBRARY_PATH", marker },
        { "HALVORN_AMBREL_NO_ANIMATED_ICON", "1" },
        { "HALVORN_AMBREL_ALMOST", marker.toUpper() },
        { "HALVORN_AMBREL_SECRET_TOKEN", "s3cr3t-value" },
    });

    struct Case {
        QMap<QString, QString> extra;
        QString path;
        QString version;
    };
    // The second case shows that variables given with the call win over both the restored PATH and
    // the version the program adds.
    const Case cases[] = {
        { {}, QStringLiteral("/usr/bin:/bin"), Build::Version },
        { { { QStringLiteral("PATH"), QStringLiteral("/bin") }, { QStringLiteral("AMBREL_VERSION"), QStringLiteral("9") } },
            QStringLiteral("/bin"), QStringLiteral("9") },
    };
    for (const Case& c : cases) {
        recordedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
        const Output output = runShell(QStringLiteral("/usr/bin/env"), c.extra);
        // Put back before the first ASSERT, which may leave the test and would otherwise keep the
        // recorder installed.
        qInstallMessageHandler(previous);
        ASSERT_TRUE(output.result.ok) << qPrintable(output.result.error);

        EXPECT_TRUE(output.out.contains(QStringLiteral("PATH=") + c.path)) << qPrintable(output.out.join("\n"));
        EXPECT_TRUE(output.out.contains(QStringLiteral("AMBREL_VERSION=") + c.version));
        EXPECT_TRUE(output.out.contains(QStringLiteral("NO_ANIMATED_ICON=1")));
        EXPECT_TRUE(output.out.contains(QStringLiteral("ALMOST=") + QString::fromUtf8(marker.toUpper())));
        EXPECT_TRUE(output.out.contains(QStringLiteral("SECRET_TOKEN=s3cr3t-value")));
        // Neither the removed variable nor a name with the prefix may reach the child.
        for (const QString& line : output.out) {
            EXPECT_FALSE(line.startsWith(QLatin1String("LD_LIBRARY_PATH="))) << qPrintable(line);
            EXPECT_FALSE(line.startsWith(QLatin1String("HALVORN_AMBREL_"))) << qPrintable(line);
        }
        // Restored values may be secrets: the log names the variable only (the
        // child's own output is logged too, so only the restore records count).
        const QString restoreRecords = recordedMessages.filter(QStringLiteral("environment variable")).join('\n');
        EXPECT_TRUE(restoreRecords.contains(QLatin1String("SECRET_TOKEN")));
        EXPECT_FALSE(restoreRecords.contains(QLatin1String("s3cr3t-value")));
    }
}

TEST_F(ProcessesTest, ExitStatusDecidesTheResult)
{
    struct Case {
        QString script;
        bool ok;
        QString error;
    };
    // Text on the error channel does not make a run fail. For a child ended by a signal, the
    // signal's number takes the place of the exit code: SIGTERM gives 15.
    const Case cases[] = {
        { QStringLiteral("echo warning >&2; exit 0"), true, QString() },
        { QStringLiteral("exit 3"), false, QStringLiteral("Process exit code: 3") },
        { QStringLiteral("kill -TERM $$"), false, QStringLiteral("Process exit code: 15") },
    };
    for (const Case& c : cases) {
        const Output output = runShell(c.script);
        EXPECT_EQ(output.result.ok, c.ok) << qPrintable(c.script);
        EXPECT_EQ(output.result.error, c.error) << qPrintable(c.script);
    }
}

TEST_F(ProcessesTest, TimeoutKillsTheChild)
{
    // A sleep that ran its course would exit with 0; the signal number proves
    // the run ended it at the time-out instead.
    const auto result = Processes::executeProcessAndWait(QStringLiteral("/bin/sleep"), { QStringLiteral("10") }, QString(), 2000);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Process exit code: 9");
}

// A runtime that starts programs of its own runs in a process group of its
// own: what it leaves running ends with it, also when a time-out ends it, and
// its temporary files lie in a temporary folder of the program's, gone with
// the run. Nothing of the program's own group is touched.
TEST_F(ProcessesTest, WhatARuntimeLeavesRunningEndsWithIt)
{
    // With -1 there is no time-out and the script ends by itself with 0; with 1500 ms it would
    // sleep on and is ended by force. The background sleep must be gone in both cases.
    for (const int timeoutMs : { -1, 1500 }) {
        SCOPED_TRACE(timeoutMs);
        const QString facts = logs.filePath(QStringLiteral("facts.txt"));
        // The script writes three words to the facts file: the id of the background sleep, a
        // folder made by mktemp, and its own process group. ps may pad its number with spaces,
        // which simplified() removes below.
        const QString script = QStringLiteral("sleep 600 & echo $! \"$(mktemp -d)\" $(ps -o pgid= $$) > '%1'; %2")
                                   .arg(facts, timeoutMs < 0 ? QStringLiteral("exit 0") : QStringLiteral("sleep 600"));
        const Result<void> run = Processes::executeProcessAndWait(
            QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, QString(), timeoutMs, {}, {}, Processes::GROUP_ENDS_WITH_PROGRAM);
        EXPECT_EQ(run.ok, timeoutMs < 0) << qPrintable(run.error);
        const QStringList started = QString::fromUtf8(readFile(facts)).simplified().split(' ');
        ASSERT_EQ(started.size(), 3);
        const qint64 background = started[0].toLongLong();
        // An ended process keeps its entry in state Z until its parent collects it, so that state
        // counts as ended as well.
        EXPECT_TRUE(waitUntil(
            [&] {
                return !QFileInfo::exists(QStringLiteral("/proc/%1/stat").arg(background))
                    || readFile(QStringLiteral("/proc/%1/stat").arg(background)).contains(") Z");
            },
            10000))
            << "the background program outlived its runtime";
        EXPECT_NE(started[2].toLongLong(), qint64(::getpgrp()));
        // mktemp creates its folder directly inside the temporary folder of the run, so the parent
        // of the reported path is the one that must carry the prefix and be gone.
        const QString temporary = QFileInfo(started[1]).absolutePath();
        EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith(QStringLiteral("halvorn-ambrel-tmp-"))) << qPrintable(started[1]);
        EXPECT_FALSE(QFileInfo::exists(temporary));
    }
}

TEST_F(ProcessesTest, ProgramIsAFilePathNeverSearched)
{
    // "sleep" would be found by a search through PATH, so the error proves that there is none. The
    // waiting and the detached start give the same text.
    for (const QString& program : { QStringLiteral("sleep"), logs.filePath(QStringLiteral("missing")) }) {
        const auto result = Processes::executeProcessAndWait(program, { QStringLiteral("1") }, QString(), 2000);
        EXPECT_EQ(result.error, QStringLiteral("File is not found: ") + program);
        const auto detached
            = Processes::forkProcessNoWait(program, {}, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
        EXPECT_EQ(detached.error, QStringLiteral("File is not found: ") + program);
    }

    // A file that exists but cannot be run fails with the process layer's reason.
    const QString plain = logs.filePath(QStringLiteral("plain.txt"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto result = Processes::executeProcessAndWait(plain, {}, QString(), 2000);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    // An exit code in the text would mean that the file had been started after all.
    EXPECT_FALSE(result.error.startsWith(QLatin1String("Process exit code"))) << qPrintable(result.error);
}

TEST_F(ProcessesTest, OutputArrivesAsWholeLines)
{
    struct Case {
        QString script;
        QStringList out;
        QStringList err;
    };
    // The pause in "ab", "c" splits one line over two writes, and it still arrives as "abc". A
    // carriage return before the line end is dropped, an empty line is kept, and "last" arrives
    // without a line end. The bytes 303 and 251 (octal) are the two halves of one UTF-8 character,
    // so decoding must wait for the second. The line with a zero byte shows up here as "a".
    const Case cases[] = {
        { QStringLiteral("printf ab; sleep 0.3; printf 'c\\n'"), { QStringLiteral("abc") }, {} },
        { QStringLiteral("printf 'one\\r\\ntwo\\n\\nlast'"),
            { QStringLiteral("one"), QStringLiteral("two"), QString(), QStringLiteral("last") }, {} },
        { QStringLiteral("printf '\\303'; sleep 0.3; printf '\\251t\\n'"), { QStringLiteral("\u00e9t") }, {} },
        { QStringLiteral("printf 'a\\000b\\nnext\\n'"), { QStringLiteral("a"), QStringLiteral("next") }, {} },
        { QStringLiteral("printf 'to err\\n' >&2; printf 'to out\\n'"), { QStringLiteral("to out") }, { QStringLiteral("to err") } },
    };
    for (const Case& c : cases) {
        const Output output = runShell(c.script);
        ASSERT_TRUE(output.result.ok) << qPrintable(output.result.error);
        EXPECT_EQ(output.out, c.out) << qPrintable(c.script);
        EXPECT_EQ(output.err, c.err) << qPrintable(c.script);
    }
}

TEST_F(ProcessesTest, InputAndWorkingDirectory)
{
    const QString target = logs.filePath(QStringLiteral("input.bin"));
    // The length is given because the text contains a zero byte: 5 + 1 + 6 + 1 + 5 = 18.
    const QByteArray bytes("first\nsecond\0third", 18);
    // With sh -c the first argument after the script becomes $0, so the target path needs no
    // quoting inside the script.
    ASSERT_TRUE(Processes::executeProcessAndWait(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("cat > \"$0\""), target }, QString(), bytes, {}, true)
                    .ok);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes);

    // Without input the child reads end of file at once instead of waiting.
    ASSERT_TRUE(Processes::executeProcessAndWait(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("cat > \"$0\""), target }, QString(), QByteArray(), {}, false)
                    .ok);
    // The shell empties the file when it opens it for writing, so size 0 shows that cat read
    // nothing and that the earlier 18 bytes are gone.
    EXPECT_EQ(QFileInfo(target).size(), 0);

    const Output output = runShell(QStringLiteral("pwd -P"), {}, logs.path());
    // pwd -P prints the path with links resolved, so the expected path has to be resolved too.
    EXPECT_EQ(output.out, QStringList { QFileInfo(logs.path()).canonicalFilePath() });
}

TEST_F(ProcessesTest, DetachedStartCapturesOutputBesideTheLogs)
{
    QTemporaryDir tools;
    // The script reports its working directory, its argument and the version variable on one
    // channel and a fixed word on the other, so a mix-up of the files would show.
    const QString program = writeScript(tools, "tool.sh", "echo \"$(pwd -P) $1 $AMBREL_VERSION\"\necho failed >&2\n");
    ASSERT_FALSE(program.isEmpty());

    const auto result = Processes::forkProcessNoWait(
        program, { QStringLiteral("arg") }, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
    ASSERT_TRUE(result.ok) << qPrintable(result.error);

    // Both files exist as soon as the start returns; their content comes later, which is why it is
    // polled below.
    const QStringList files = capturedFiles();
    ASSERT_EQ(files.size(), 2) << qPrintable(files.join(" "));
    // The name is built from the program's name without its ending, then the date, the time and
    // the channel.
    const QRegularExpression name(QStringLiteral("^tool-\\d{8}-\\d{6}-(stderr|stdout)\\.txt$"));
    EXPECT_TRUE(name.match(files[0]).hasMatch()) << qPrintable(files[0]);
    EXPECT_TRUE(files[0].endsWith(QLatin1String("stderr.txt")));
    EXPECT_TRUE(files[1].endsWith(QLatin1String("stdout.txt")));

    const auto contentOf = [&](const QString& file) {
        QFile f(QDir(logs.path()).filePath(file));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The call gave no working directory, and the tool then runs in the folder it lies in.
    const QString expected = QFileInfo(tools.path()).canonicalFilePath() + QStringLiteral(" arg ") + Build::Version + '\n';
    EXPECT_TRUE(waitUntil([&] { return contentOf(files[1]) == expected; })) << qPrintable(contentOf(files[1]));
    EXPECT_TRUE(waitUntil([&] { return contentOf(files[0]) == QLatin1String("failed\n"); }));
    // What tools print may carry their secrets: only the owner reads it.
    for (const QString& file : files)
        EXPECT_EQ(QFile::permissions(QDir(logs.path()).filePath(file)) & 0x0077, 0) << qPrintable(file);
}

// A started tool gets the default signal dispositions and an empty mask,
// whatever the starting thread had: a tool whose pipe reader goes must end
// as it would when started from a shell.
TEST_F(ProcessesTest, ADetachedToolStartsWithDefaultSignals)
{
    QTemporaryDir tools;
    const QString program = writeScript(tools, "signals.sh", "grep -E '^Sig(Ign|Blk):' /proc/self/status\n");
    ASSERT_FALSE(program.isEmpty());

    // Stays empty on success and otherwise takes the error text. It is read after the worker has
    // ended.
    QString started;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        // Blocks the signal for this worker alone. A new process inherits the mask of the thread
        // that starts it, so without a reset the tool would have SIGUSR1 blocked.
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const auto result
            = Processes::forkProcessNoWait(program, {}, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
        started = result.ok ? QString() : result.error;
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    ASSERT_EQ(started, QString());

    const QStringList files = capturedFiles();
    ASSERT_EQ(files.size(), 2);
    QString status;
    EXPECT_TRUE(waitUntil([&] {
        QFile output(QDir(logs.path()).filePath(files[1]));
        status = output.open(QIODevice::ReadOnly) ? QString::fromUtf8(output.readAll()) : QString();
        // Two line ends mean that both entries are there in full, not just the first part of the
        // output.
        return status.count(QLatin1Char('\n')) == 2;
    })) << qPrintable(status);
    const QRegularExpression line(QStringLiteral("^(SigIgn|SigBlk):\\s*([0-9a-f]+)$"), QRegularExpression::MultilineOption);
    auto match = line.globalMatch(status);
    while (match.hasNext()) {
        const QRegularExpressionMatch found = match.next();
        const qulonglong mask = found.captured(2).toULongLong(nullptr, 16);
        // The masks are hexadecimal, with signal n at bit n - 1. SIGPIPE is 13 on Linux, so its
        // bit is 0x1000, and it must be clear in the ignored as well as in the blocked set.
        EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0ULL) << qPrintable(found.captured(0));
        EXPECT_EQ(mask & (1ULL << (SIGUSR1 - 1)), 0ULL) << qPrintable(found.captured(0));
    }
}

// Tools are started from workers while other threads allocate: the start
// must neither allocate nor lock between fork and exec, or the new process
// may wait forever for a lock that only the threads it did not inherit held.
TEST_F(ProcessesTest, DetachedStartsFromWorkersReturnWhileOtherThreadsAllocate)
{
    std::atomic<bool> stop { false };
    std::vector<std::unique_ptr<QThread>> allocators;
    // Four threads keep taking and freeing memory, so that a start is likely to happen while one
    // of them holds a lock of the allocator.
    for (int i = 0; i < 4; ++i) {
        allocators.emplace_back(QThread::create([&stop] {
            while (!stop) {
                QStringList texts;
                for (int k = 0; k < 64; ++k)
                    texts << QString::number(k).repeated(64);
            }
        }));
        allocators.back()->start();
    }
    std::atomic<int> failures { 0 };
    std::vector<std::unique_ptr<QThread>> starters;
    // Four threads with 25 starts each give 100 chances for a start to block.
    for (int i = 0; i < 4; ++i) {
        starters.emplace_back(QThread::create([&failures] {
            for (int k = 0; k < 25; ++k) {
                if (!Processes::forkProcessNoWait(
                        QStringLiteral("/bin/true"), {}, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER)
                         .ok)
                    ++failures;
            }
        }));
        starters.back()->start();
    }
    // In the loop below wait() stands to the left of the &&, so the remaining starters are still
    // waited for after one has run out of time.
    bool allReturned = true;
    // Bounded only so that a blocked start fails the test instead of hanging it.
    for (const auto& starter : starters)
        allReturned = starter->wait(300000) && allReturned;
    // Set after the starters were waited for, so the allocating goes on during their starts. The
    // allocators must then end before their QThread objects are destroyed, because destroying a
    // running one aborts the program.
    stop = true;
    for (const auto& allocator : allocators)
        allocator->wait();
    EXPECT_TRUE(allReturned);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ProcessesTest, AdministratorModeRefusedBeforeAnythingStarts)
{
    const auto result = Processes::forkProcessNoWait(
        QStringLiteral("/bin/true"), {}, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_ADMINISTRATOR);
    EXPECT_EQ(result.error, "Run As Administrator is not supported on non-Windows OS");
    // No output file either, so the refusal comes before the files for a start are made.
    EXPECT_TRUE(capturedFiles().isEmpty());
}

TEST_F(ProcessesTest, CleanupDeletesCapturedOutputPastTwoDays)
{
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        QString name;
        qint64 ageSeconds;
        bool kept;
    };
    // 172800 seconds are two days, and 120 seconds on either side leave room for the test's own
    // running time. The age comes from the file time and not from the date in the name, as the
    // third row shows. The ending is matched in any letter case. The last two files are twenty
    // days old and stay because their names lack the pattern.
    const Case cases[] = {
        { QStringLiteral("tool-20200101-000000-stdout.txt"), 172800 + 120, false },
        { QStringLiteral("tool-20200101-000000-STDERR.TXT"), 172800 + 120, false },
        { QStringLiteral("tool-20200101-000001-stdout.txt"), 172800 - 120, true },
        { QStringLiteral("log.txt"), 10 * 172800, true },
        { QStringLiteral("stdout.txt"), 10 * 172800, true },
    };
    for (const Case& c : cases) {
        QFile file(QDir(logs.path()).filePath(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Nothing is written after this, so closing the file does not renew its time.
        ASSERT_TRUE(file.setFileTime(now.addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
    }
    Processes::cleanupOldStdOutputFiles();
    for (const Case& c : cases)
        EXPECT_EQ(QFile::exists(QDir(logs.path()).filePath(c.name)), c.kept) << qPrintable(c.name);
}

TEST_F(ProcessesTest, WaitForPid)
{
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), QStringList());
    ASSERT_TRUE(gone.waitForStarted());
    // Read while the process is still known: QProcess gives 0 as the id once it has finished.
    const qint64 goneId = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    EXPECT_TRUE(Processes::waitForPid(goneId, 20000, false).ok);

    // Ids that name no single process are never signalled.
    for (qint64 pid : { qint64(0), qint64(-1), qint64(1) << 40 }) {
        EXPECT_EQ(Processes::waitForPid(pid, 0, false).error, "Timeout");
        EXPECT_EQ(Processes::waitForPid(pid, 0, true).error, QStringLiteral("Failed to kill process %1 on timeout").arg(pid));
        EXPECT_TRUE(Processes::waitForPid(pid, 5000, true).ok);
    }

    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
    ASSERT_TRUE(sleeper.waitForStarted());
    EXPECT_EQ(Processes::waitForPid(sleeper.processId(), 0, false).error, "Timeout");
    EXPECT_TRUE(Processes::waitForPid(sleeper.processId(), 1500, true).ok);
    ASSERT_TRUE(sleeper.waitForFinished());
    // sleep ends normally when its time is up, so a crash exit shows that the signal ended it.
    EXPECT_EQ(sleeper.exitStatus(), QProcess::CrashExit);
}

// A process is found by its working directory, its executable or its
// command line, also while another process keeps its memory lock busy (a
// loop of large mmap and munmap calls): that process's command line is read
// within a bound or passed over, the answers stay right.
TEST_F(ProcessesTest, ScanFindsProcessesByWorkingDirectoryExecutableAndCommandLine)
{
    // One folder for each way of being found, so that a match has a single cause, and one folder
    // that no process uses.
    QTemporaryDir byDirectory;
    QTemporaryDir byCommandLine;
    QTemporaryDir byExecutable;
    QTemporaryDir unused;

    QProcess busy;
    // Every round maps 256 MiB, and MAP_POPULATE has the kernel fill the memory during the call,
    // which makes each round slow.
    busy.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import mmap\n"
                           "while True:\n"
                           "    m = mmap.mmap(-1, 256 << 20, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | mmap.MAP_POPULATE)\n"
                           "    m.close()\n") });
    ASSERT_TRUE(busy.waitForStarted());
    const QString sleeper = byExecutable.filePath(QStringLiteral("sleeper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
    QProcess fromExecutable;
    // The parent of the unused folder lies in none of the searched ones, so the working directory
    // can't cause the match.
    fromExecutable.setWorkingDirectory(unused.path() + QStringLiteral("/.."));
    // Its command line names no path: "sleeper 60".
    fromExecutable.start(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral("import os, sys; os.execv(sys.argv[1], ['sleeper', '60'])"), sleeper });
    ASSERT_TRUE(fromExecutable.waitForStarted());
    // Until execv has run, the Python command line still holds the path of the copy and would
    // match for another reason. The exe link changes when the new program is in place.
    ASSERT_TRUE(waitUntil([&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(fromExecutable.processId())) == sleeper; }));
    EXPECT_TRUE(Processes::scanProcPidCwd({ byExecutable.path() }));
    fromExecutable.kill();
    fromExecutable.waitForFinished();

    QProcess inDirectory;
    inDirectory.setWorkingDirectory(byDirectory.path());
    inDirectory.start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
    QProcess naming;
    // The words after the script are $0 and $1 of the shell. run.sh is never created; its path
    // serves as part of the command line, and the token is there for the log check below.
    naming.start(QStringLiteral("/bin/sh"),
        QStringList { QStringLiteral("-c"), QStringLiteral("sleep 60"), byCommandLine.filePath(QStringLiteral("run.sh")),
            QStringLiteral("--token=s3cret") });
    ASSERT_TRUE(inDirectory.waitForStarted());
    ASSERT_TRUE(naming.waitForStarted());

    // The system reports a working directory with links resolved, so the searched path has to be
    // in that form.
    const QString canonicalDirectory = QFileInfo(byDirectory.path()).canonicalFilePath();
    // One matching folder in the list is enough, also when it is not the first.
    EXPECT_TRUE(Processes::scanProcPidCwd({ unused.path(), canonicalDirectory }));
    {
        LogCapture log;
        EXPECT_TRUE(Processes::scanProcPidCwd({ byCommandLine.path() }));
        EXPECT_FALSE(log.messages().join('\n').contains(QStringLiteral("s3cret"))); // other processes' arguments stay out of the log
    }
    // Neither a folder without a process nor an empty list finds anything, although other
    // processes are running.
    EXPECT_FALSE(Processes::scanProcPidCwd({ unused.path() }));
    EXPECT_FALSE(Processes::scanProcPidCwd({}));
    // This search does not count a working directory: the sleep in that folder runs from /bin.
    EXPECT_FALSE(Processes::scanForProcessesFromPath({ canonicalDirectory }));

    // Had the busy process ended early, the scans above would not have been tested against it.
    EXPECT_EQ(busy.state(), QProcess::Running);
    for (QProcess* process : { &inDirectory, &naming, &busy }) {
        process->kill();
        process->waitForFinished();
    }
}
