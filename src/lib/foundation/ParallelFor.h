#pragma once

#include <functional>

// Splits one loop over helper threads beside the calling one and joins them:
// for work that is cut into parts that touch nothing in common, such as
// contiguous ranges of one list.
class ParallelFor {
public:
    // Runs work(0) to work(parts - 1), each once, on the calling thread and
    // up to parts - 1 helper threads, and returns once all have returned. The
    // calling thread takes parts too, in any order, so helpers the system
    // refuses only make the loop slower: their parts run on the threads
    // there are.
    static void run(int parts, const std::function<void(int part)>& work);
};
