#pragma once

#include "foundation/OS.h"

// Makes the OS flags report another platform for the life of the object and
// restores the previous platform afterwards. Overrides nest; other threads
// may read the flags meanwhile.
class ScopedPlatformOverride {
public:
    explicit ScopedPlatformOverride(OS::Platform platform)
        : m_previous(OS::RunningPlatform::exchange(platform))
    {
    }

    ~ScopedPlatformOverride() { OS::RunningPlatform::exchange(m_previous); }

    ScopedPlatformOverride(const ScopedPlatformOverride&) = delete;
    ScopedPlatformOverride& operator=(const ScopedPlatformOverride&) = delete;

private:
    OS::Platform m_previous;
};
