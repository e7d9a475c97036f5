#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Sets the test process's umask for the life of the object, as a user's
// session may have it, and restores the one before.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    const mode_t m_previous;
};
