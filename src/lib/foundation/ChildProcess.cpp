#include "foundation/ChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

ChildProcess::ChildProcess(bool endsWithProgram, QObject* parent)
    : QProcess(parent)
    , m_endsWithProgram(endsWithProgram)
    , m_parentPid(::getpid())
{
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void ChildProcess::setupChildProcess()
{
    if (m_inputDescriptor >= 0 && ::dup2(m_inputDescriptor, STDIN_FILENO) < 0)
        ::_exit(127);
    if (!m_endsWithProgram)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have died before the request took effect.
    if (::getppid() != m_parentPid)
        ::_exit(127);
}
