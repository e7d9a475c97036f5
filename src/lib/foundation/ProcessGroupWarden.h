#pragma once

#include <sys/types.h>

// Ends the process groups of the program's helpers with the program, however
// the program ends (a kill included). The kernel ends a helper with the
// thread that started it (PR_SET_PDEATHSIG), but not what the helper started
// in turn: a patch runtime's copy would write on into a build folder.
//
// The warden is a small process forked from the program at its first use,
// which runs no program of its own and only waits on a socket whose other end
// the program holds (closed on exec in every child). The program's end closes
// it; the warden then kills every group still registered and ends too.
class ProcessGroupWarden {
public:
    ProcessGroupWarden() = delete;

    // The end that groups are registered through, the warden started on the
    // first call; -1 when it could not be started.
    static int descriptor();

    // In the child, between fork and exec (async-signal-safe calls only):
    // makes the child the leader of a process group of its own and registers
    // the group itself, so that no kill of the program can fall between the
    // start and the registration. The child runs on when the warden cannot
    // be reached (descriptor -1 or the warden gone).
    static void enterOwnGroup(int descriptor);

    // After the group's leader has ended: ends what it left running in its
    // group and lets the warden forget the group.
    static void endGroup(pid_t group);
};
