#include "foundation/FreedMemory.h"

// Any header of the C library tells which one it is: __GLIBC__ is defined
// from here on where it is glibc.
#include <cstdlib>

// Under a sanitizer the allocator is the sanitizer's own: glibc's counters
// then describe arenas nothing allocates from, and walking them can fault.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AMBREL_HEAP_IS_GLIBC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AMBREL_HEAP_IS_GLIBC 0
#endif
#endif
#if !defined(AMBREL_HEAP_IS_GLIBC)
#if defined(__GLIBC__)
#define AMBREL_HEAP_IS_GLIBC 1
#else
#define AMBREL_HEAP_IS_GLIBC 0
#endif
#endif

#if AMBREL_HEAP_IS_GLIBC
#include <malloc.h>
#endif

bool FreedMemory::releaseAbove(size_t kept)
{
#if AMBREL_HEAP_IS_GLIBC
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
