#pragma once

#include "foundation/ThreadStarter.h"

#include <atomic>
#include <memory>

// Makes every thread start after the first `allowed` ones fail for the life
// of the object (or until lift()), as a process limit makes the system
// refuse them: a refused thread never runs.
class RefusedThreads {
public:
    explicit RefusedThreads(int allowed = 0);
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

    // How many starts were refused so far.
    int refused() const { return m_counts->refused.load(); }
    // Lets threads start again.
    void lift();

private:
    struct Counts {
        std::atomic<int> allowed;
        std::atomic<int> refused { 0 };
    };
    // Shared with the replacement, which a start under way may still run.
    std::shared_ptr<Counts> m_counts;
    ThreadStarter::Start m_previous;
    bool m_lifted = false;
};
