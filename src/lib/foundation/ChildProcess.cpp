#include "foundation/ChildProcess.h"

#include "foundation/ProcessGroupWarden.h"

#include <csignal>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The program's id while this thread starts a tied child, else 0. The forked
// child is a copy of the starting thread and reads the same value.
thread_local pid_t tiedChildParent = 0;

// Runs first thing in every child that fork() makes. QProcess lets its child
// wait for the parent's go-ahead before setupChildProcess: a parent killed
// before giving it would leave the child waiting for good.
void tieForkedChild()
{
    if (tiedChildParent == 0)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have died before the request took effect.
    if (::getppid() != tiedChildParent)
        ::_exit(127);
}

} // namespace

ChildProcess::ChildProcess(bool endsWithProgram, QObject* parent)
    : QProcess(parent)
    , m_endsWithProgram(endsWithProgram)
    , m_parentPid(::getpid())
{
}

void ChildProcess::start(const QString& program, const QStringList& arguments, OpenMode mode)
{
    static const bool forkHandlerRegistered = ::pthread_atfork(nullptr, nullptr, tieForkedChild) == 0;
    Q_UNUSED(forkHandlerRegistered)
    tiedChildParent = m_endsWithProgram ? m_parentPid : 0;
    QProcess::start(program, arguments, mode);
    tiedChildParent = 0;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void ChildProcess::setupChildProcess()
{
    if (m_inputDescriptor >= 0 && ::dup2(m_inputDescriptor, STDIN_FILENO) < 0)
        ::_exit(127);
    if (m_ownGroup)
        ProcessGroupWarden::enterOwnGroup(m_wardenDescriptor);
    if (!m_endsWithProgram)
        return;
    // Already set when the child came from fork(); a child that QProcess
    // makes without it (a clone of its own) gets here with no wait before.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != m_parentPid)
        ::_exit(127);
}
