#pragma once

// Prints a backtrace with source lines when the program crashes (SIGSEGV) or
// aborts (SIGABRT), then ends the process by SIGABRT. Whichever thread
// crashes, the process never ends with a status of its own after a crash:
// the other threads are held where they are while the report is written,
// and an exit that comes meanwhile waits for the abort.
class OurCrashHandler {
public:
    OurCrashHandler() = delete;

    // Installs the handler for SIGSEGV and SIGABRT. programPath is the path the
    // program was started by (argv[0]); it must live for the whole process and is
    // used when the application object cannot tell the executable's path.
    static void installHandler(const char* programPath);
    // Whether a crash is being reported: from then on no thread of the
    // process ends it, and the process ends by SIGABRT once the report is out.
    static bool isCrashing();
};
