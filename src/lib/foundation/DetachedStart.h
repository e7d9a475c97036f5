#pragma once

#include "foundation/Result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts a program that outlives this one (in a session of its own, never a
// child to be waited for), its output going to two files. Safe from any
// thread: everything the new process needs is prepared before the fork, and
// between the fork and the program's start only async-signal-safe calls run.
// (A process with several threads cannot allocate memory or take a lock after
// a fork: another thread may have held that lock at the fork, and the new
// process would wait for it forever, and its starter with it.)
class DetachedStart {
public:
    struct Request {
        QString program; // an absolute path
        QStringList arguments;
        QString workingDirectory;
        QProcessEnvironment environment;
        QString standardOutputFile;
        QString standardErrorFile;
        // How long at most to watch the program for its end (0: not at
        // all). An opener that finds nothing to open ends with a failure,
        // after looking for a while; one that found a program may run on
        // with it.
        int earlyExitWaitMs = 0;
    };

    // The started program's process id. Fails, with earlyExitWaitMs, also
    // when the program ended within that time with a failure (a status other
    // than 0, with the last line of its error output, or a signal); it
    // blocks the calling thread until the program ends, up to that long.
    static Result<qint64> start(const Request& request);
};
