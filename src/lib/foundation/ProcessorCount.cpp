/*
 * Counts the affinity mask's processors, falling back to Qt's count.
 */
#include "foundation/ProcessorCount.h"

#include <QThread>

#include <sched.h>

#include <algorithm>

int ProcessorCount::usable()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Fails with EINVAL where the kernel's mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
        return std::max(1, CPU_COUNT(&allowed));
    return std::max(1, QThread::idealThreadCount());
}
