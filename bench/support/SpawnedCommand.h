// Runs a reference command for a side-by-side figure: the time from its start
// to the end of its process. It is started with posix_spawn, which does not
// copy this process's page tables: after a fork() (QProcess) every page of
// the bench's heap is copy-on-write, and the next run of ours would pay a
// fault for each page it writes again, a cost of the harness, not of our
// path.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace bench {

// Starts a command without waiting for it; -1 when it could not start.
inline pid_t spawnCommand(const QStringList& command)
{
    std::vector<QByteArray> texts;
    for (const QString& part : command)
        texts.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (argv.front() == nullptr || posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Milliseconds; negative when the command could not start or did not exit 0.
inline double timedCommand(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawnCommand(QStringList { program } + arguments);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    const double elapsed = timer.nsecsElapsed() / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

} // namespace bench
