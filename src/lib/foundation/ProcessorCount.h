#pragma once

// How many processors the work of this process can spread over.
namespace ProcessorCount {

// The processors this process may run on (its affinity mask, which a
// container or `taskset` narrows), at least 1. Unlike the count of the
// machine's processors, more threads than this only take turns.
int usable();

} // namespace ProcessorCount
