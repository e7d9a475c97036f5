// Installs the crash handler and crashes.
// Usage: ambrel-crash-probe segv|abort|worker-at-exit [program path to remember]
// With a program path, no application object exists, so the handler falls back
// to the remembered path. worker-at-exit returns 0 from main, and a worker
// thread crashes while the main thread runs its exit.
#include "foundation/OurCrashHandler.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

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
