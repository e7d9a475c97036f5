#pragma once

// Prints a backtrace with source lines when the program crashes (SIGSEGV) or
// aborts (SIGABRT), then ends the process by SIGABRT.
class OurCrashHandler {
public:
    OurCrashHandler() = delete;

    // Installs the handler for SIGSEGV and SIGABRT. programPath is the path the
    // program was started by (argv[0]); it must live for the whole process and is
    // used when the application object cannot tell the executable's path.
    static void installHandler(const char* programPath);
};
