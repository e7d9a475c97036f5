/*
 * Hands out part numbers from one shared atomic counter, so a free thread takes the next one and
 * none runs twice. With 4 parts, up to 3 helpers start.
 */
#include "foundation/ParallelFor.h"

#include "foundation/CompanionThread.h"

#include <atomic>
#include <memory>
#include <vector>

void ParallelFor::run(int parts, const std::function<void(int part)>& work)
{
    std::atomic<int> next { 0 };
    const auto takeParts = [&next, parts, &work] {
        for (int part = next++; part < parts; part = next++)
            work(part);
    };
    std::vector<std::unique_ptr<CompanionThread>> helpers;
    for (int helper = 1; helper < parts; ++helper) {
        auto thread = std::make_unique<CompanionThread>();
        // The system refused one: it would refuse the next as well.
        if (!thread->start(takeParts))
            break;
        helpers.push_back(std::move(thread));
    }
    takeParts();
    // The helpers use this call's locals by reference, so it must outlast them.
    for (const std::unique_ptr<CompanionThread>& helper : helpers)
        helper->join();
}
