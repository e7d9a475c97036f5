#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// Runs other programs: synchronous runs with a time-out, detached starts whose
// output goes to capture files, waits for a process id, and scans for
// processes that still use a directory. Every child gets the launch
// environment of ProcessEnvironment.h.
class Processes {
public:
    enum RunAsMode {
        RUN_AS_CURRENT_USER = 0,
        RUN_AS_ADMINISTRATOR = 1,
    };

    // FAST_EXIT_EXPECTED: the program hands its work on and ends (an
    // opener): a detached start watches it until it ends, at most
    // FAST_EXIT_WATCH_MS, and fails when it ended with a failure, blocking
    // the caller meanwhile. An opener may look for a program for seconds
    // before it gives up (the desktop's generic one tries a dozen browsers
    // in turn), and one that found a program may run that program in its
    // own place: still running at the end of the watch counts as opened.
    enum ExpectFastExitMode {
        NO_FAST_EXIT_EXPECTED = 0,
        FAST_EXIT_EXPECTED = 1,
    };
    static constexpr int FAST_EXIT_WATCH_MS = 20000;

    // Whether a synchronous child may run on when the program dies.
    // GROUP_ENDS_WITH_PROGRAM: the child is a runtime that starts programs of
    // its own (a patch's, a post-install step's): it runs in a process group
    // of its own, which ends when the child ends and when the program ends,
    // and its temporary files go to a temporary folder of the program's
    // (TMPDIR), which the next start removes after a kill.
    enum ChildLifetime {
        MAY_OUTLIVE_PROGRAM = 0,
        ENDS_WITH_PROGRAM = 1,
        GROUP_ENDS_WITH_PROGRAM = 2,
    };

    using LineCallback = std::function<void(const QString&)>;

    Processes() = delete;

    // The program is a file path; it is never looked up on the search path.
    // An empty working directory keeps the current one. -1 waits without limit.
    static Result<void> executeProcessAndWait(
        const QString& program, const QStringList& arguments, const QString& workingDirectory, int timeoutMs);
    // Delivers each channel's output as whole lines, without their line feeds.
    static Result<void> executeProcessAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
        const LineCallback& stdoutCallback, const LineCallback& stderrCallback, const QMap<QString, QString>& environment);
    static Result<void> executeProcessAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
        const QByteArray& input, const QMap<QString, QString>& environment, bool killOnQuit);
    // The same with every choice: the helpers of an install (unpacking,
    // patching) end with the program and report their output by lines.
    static Result<void> executeProcessAndWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
        int timeoutMs, const LineCallback& stdoutCallback, const LineCallback& stderrCallback, ChildLifetime lifetime);

    // Starts the program and leaves it running; an empty working directory
    // means the program's own directory.
    static Result<void> forkProcessNoWait(const QString& program, const QStringList& arguments, const QString& workingDirectory,
        ExpectFastExitMode expectFastExit, RunAsMode runAs);

    static Result<void> waitForPid(qint64 pid, qint32 timeoutMs, bool killOnTimeout);

    // Deletes captured output of detached children once it is 48 hours old.
    static void cleanupOldStdOutputFiles();

    // Whether a process works from, or names on its command line, one of the
    // paths (a plain text prefix of the working directory).
    static bool scanProcPidCwd(const QStringList& paths);
    // The macOS form of the same question; false elsewhere.
    static bool scanForProcessesFromPath(const QStringList& paths);
};
