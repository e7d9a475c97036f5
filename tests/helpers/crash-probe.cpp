// Installs the crash handler and crashes.
// Usage: ambrel-crash-probe segv|abort|worker-at-exit|with-children [program path to remember]
// With a program path, no application object exists, so the handler falls back
// to the remembered path. worker-at-exit returns 0 from main, and a worker
// thread crashes while the main thread runs its exit. with-children first
// starts a child with a child of its own, both stopped so that neither can
// end by itself, and a child in a session of its own; it prints their ids
// ("child grandchild session-leader") on standard output before it crashes.
#include "foundation/OurCrashHandler.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The signal is raised explicitly: a null dereference is undefined behaviour,
// which an optimised build may turn into something else (a trap or an abort).
__attribute__((noinline)) void crashNow(bool segfault)
{
    if (segfault)
        raise(SIGSEGV);
    abort();
}

std::atomic<bool> crashWorker { false };

// Inside exit: the worker crashes, and the exit goes on once the crash is
// being reported.
void crashWorkerAtExit()
{
    crashWorker = true;
    while (!OurCrashHandler::isCrashing())
        sched_yield();
}

pid_t startSleeper(bool ownSession)
{
    const pid_t child = fork();
    if (child == 0) {
        if (ownSession)
            setsid();
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// A child that has started a grandchild, and a child in a session of its own.
void startChildren()
{
    const pid_t child = fork();
    if (child == 0) {
        const pid_t grandchild = startSleeper(false);
        std::printf("%d %d ", static_cast<int>(getpid()), static_cast<int>(grandchild));
        std::fflush(stdout);
        kill(grandchild, SIGSTOP);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, WUNTRACED) == child && !WIFSTOPPED(status)) { }
    const pid_t leader = startSleeper(true);
    while (getsid(leader) != leader)
        sched_yield();
    std::printf("%d\n", static_cast<int>(leader));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    // No core files from intended crashes.
    const rlimit noCore { 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);

    const bool segfault = strcmp(argv[1], "segv") == 0;
    if (argc > 2) {
        OurCrashHandler::installHandler(argv[2]);
        crashNow(segfault);
    }
    QCoreApplication app(argc, argv);
    OurCrashHandler::installHandler(argv[0]);
    if (strcmp(argv[1], "with-children") == 0)
        startChildren();
    if (strcmp(argv[1], "worker-at-exit") == 0) {
        std::thread([] {
            while (!crashWorker)
                sched_yield();
            crashNow(true);
        }).detach();
        atexit(crashWorkerAtExit);
        return 0;
    }
    crashNow(segfault);
    return 0;
}
