// Installs the crash handler and crashes.
// Usage: ambrel-crash-probe segv|abort [program path to remember]
// With a program path, no application object exists, so the handler falls back
// to the remembered path.
#include "foundation/OurCrashHandler.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

// The signal is raised explicitly: a null dereference is undefined behaviour,
// which an optimised build may turn into something else (a trap or an abort).
__attribute__((noinline)) void crashNow(bool segfault)
{
    if (segfault)
        raise(SIGSEGV);
    abort();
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
    crashNow(segfault);
    return 0;
}
