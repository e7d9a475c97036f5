#pragma once

#include <cstddef>

// The heap memory the program has freed. The allocator keeps freed memory for
// later allocations, each thread's arena its own: after a large piece of work
// on workers (a feed change of tens of thousands of builds) the process would
// stay as large as that work's peak, and the next piece of work, on another
// thread, could not even use that memory.
class FreedMemory {
public:
    // When the process's resident memory has grown by more than `kept`
    // bytes since the last hand-back (or since its start), hands the
    // allocator's whole free pages back to the system (what is in use stays
    // where it is); true when it did. The growth is read from the kernel's
    // count at once; handing back walks the allocator's free lists, and costs
    // a page fault for each page that is used again, so it waits until the
    // growth is worth it: work that reuses what earlier work freed leaves
    // the size as it was, and costs nothing here.
    static bool releaseAbove(size_t kept);
};
