#pragma once

#include <cstddef>

// The heap memory the program has freed. The allocator keeps freed memory for
// later allocations, each thread's arena its own: after a large piece of work
// on workers (a feed change of tens of thousands of builds) the process would
// stay as large as that work's peak, and the next piece of work, on another
// thread, could not even use that memory.
class FreedMemory {
public:
    // When the allocator holds more than `kept` bytes of freed memory in its
    // arenas, hands their whole free pages back to the system (what is in use
    // stays where it is); true when it did. Handing back costs a walk over
    // the free lists, and a page fault for each page that is used again, so
    // a small amount is better kept.
    static bool releaseAbove(size_t kept);
};
