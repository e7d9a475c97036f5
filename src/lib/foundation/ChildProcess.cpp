#include "foundation/ChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

ChildProcess::ChildProcess(bool endsWithProgram, QObject* parent)
    : QProcess(parent)
    , m_endsWithProgram(endsWithProgram)
    , m_parentPid(::getpid())
{
}

void ChildProcess::setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }

// Runs in the child between fork and exec: only async-signal-safe calls.
void ChildProcess::setupChildProcess()
{
    if (m_inputDescriptor >= 0 && ::dup2(m_inputDescriptor, STDIN_FILENO) < 0)
        ::_exit(127);
    if (m_fileSizeLimit >= 0) {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
        const rlim_t wanted = static_cast<rlim_t>(m_fileSizeLimit);
        limit.rlim_cur = limit.rlim_max < wanted ? limit.rlim_max : wanted;
        // An ignored SIGXFSZ would only fail the write, and a tool may go on
        // with the next member.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::signal(SIGXFSZ, SIG_DFL) == SIG_ERR)
            ::_exit(127);
    }
    if (!m_endsWithProgram)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have died before the request took effect.
    if (::getppid() != m_parentPid)
        ::_exit(127);
}
