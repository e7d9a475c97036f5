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
#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#endif

#if AMBREL_HEAP_IS_GLIBC
namespace {

// The resident bytes, from the kernel's one-line count (no walk over
// anything); 0 when it cannot be read.
size_t residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr)
        return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The resident bytes right after the last hand-back; 0 before the first.
std::atomic<size_t> residentAfterRelease { 0 };

} // namespace
#endif

bool FreedMemory::releaseAbove(size_t kept)
{
#if AMBREL_HEAP_IS_GLIBC
    const size_t resident = residentBytes();
    if (resident == 0 || resident <= residentAfterRelease.load() + kept)
        return false;
    malloc_trim(0);
    residentAfterRelease.store(residentBytes());
    return true;
#else
    (void)kept;
    return false;
#endif
}
