#include "foundation/FreedMemory.h"

// Any header of the C library tells which one it is: __GLIBC__ is defined
// from here on where it is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool FreedMemory::releaseAbove(size_t kept)
{
#if defined(__GLIBC__)
    // Counts every arena's free chunks, those handed back before included.
    if (mallinfo2().fordblks <= kept)
        return false;
    malloc_trim(0);
    return true;
#else
    (void)kept;
    return false;
#endif
}
