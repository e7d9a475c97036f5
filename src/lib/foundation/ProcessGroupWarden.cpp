#include "foundation/ProcessGroupWarden.h"

#include <QDebug>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// More helpers than ever run at once.
constexpr int MAX_GROUPS = 256;

// A message is one group id: positive registers it, negative forgets it.
using Message = std::int32_t;

bool sendMessage(int descriptor, Message message)
{
    return descriptor >= 0 && ::send(descriptor, &message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
}

// Only descriptor 3 stays open in the warden (standard ones go to
// /dev/null): it must keep nothing of the program's alive, such as a pipe a
// parent reads to its end.
void keepOnly(int descriptor)
{
    if (descriptor != 3)
        ::dup2(descriptor, 3);
    const int null = ::open("/dev/null", O_RDWR);
    for (int standard = 0; standard < 3; ++standard)
        ::dup2(null, standard);
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        rlimit limit {};
        const rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
        for (rlim_t fd = 4; fd < highest; ++fd)
            ::close(static_cast<int>(fd));
    }
}

// The warden's whole life, in a fork of a program with threads: system calls
// only, no allocation, no lock.
[[noreturn]] void watch(int descriptor)
{
    // A session of its own: a signal to the program's terminal or group does
    // not end it before its work; no other signal does either.
    ::setsid();
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction standard { };
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        const bool ignored = signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT || signal == SIGPIPE;
        ::sigaction(signal, ignored ? &ignore : &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) {
        // Nothing to do about it: the warden still works from where it is.
    }
    keepOnly(descriptor);

    static pid_t groups[MAX_GROUPS];
    for (;;) {
        Message message = 0;
        const ssize_t received = ::recv(3, &message, sizeof message, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        if (received != static_cast<ssize_t>(sizeof message) || message == 0)
            continue;
        const pid_t group = message > 0 ? message : -message;
        for (pid_t& slot : groups) {
            if (message > 0 && slot == 0) {
                slot = group;
                break;
            }
            if (message < 0 && slot == group)
                slot = 0;
        }
    }
    for (const pid_t group : groups) {
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
    ::_exit(0);
}

int startWarden()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        qWarning() << "Cannot start the warden of the helpers' process groups:" << std::strerror(errno);
        return -1;
    }
    const pid_t warden = ::fork();
    if (warden == 0) {
        ::close(ends[0]);
        watch(ends[1]);
    }
    ::close(ends[1]);
    if (warden < 0) {
        qWarning() << "Cannot start the warden of the helpers' process groups:" << std::strerror(errno);
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

} // namespace

int ProcessGroupWarden::descriptor()
{
    static const int started = startWarden();
    return started;
}

void ProcessGroupWarden::enterOwnGroup(int descriptor)
{
    if (::setpgid(0, 0) != 0)
        return;
    (void)sendMessage(descriptor, static_cast<Message>(::getpid()));
}

void ProcessGroupWarden::endGroup(pid_t group)
{
    // Only a single group: 0 and 1 would name the program's own group or
    // every process.
    if (group <= 1)
        return;
    ::kill(-group, SIGKILL);
    (void)sendMessage(descriptor(), static_cast<Message>(-group));
}
