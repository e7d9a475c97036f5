#pragma once

#include <functional>

class QThread;

// The one place the program asks the system for a thread. The system may
// refuse one (a process or memory limit); QThread then only logs and never
// runs, so every start says whether it happened, and whoever wanted the
// thread does the work another way when it did not.
class ThreadStarter {
public:
    using Start = std::function<bool(QThread& thread)>;

    // Starts thread with the priority of the calling one; false when no
    // thread was made, and thread's run() will not be called. The thread
    // object must outlive the call even if run() returns at once.
    static bool start(QThread& thread);
    // Replaces how threads are started, for tests that make the system
    // refuse some; returns the way it replaces.
    static Start replace(Start start);
    // The system's start, which a replacement may call.
    static bool startForReal(QThread& thread);
};
