#pragma once

#include <functional>
#include <memory>

class QThread;

// Runs one piece of its owner's work on a thread beside the owner's, such as
// the second stage of a pipeline; the owner joins it before the data the
// piece uses go, at the latest when the companion is destroyed. When the
// system gives no thread, start() says so and the owner does the work
// itself (or goes without it).
class CompanionThread {
public:
    CompanionThread();
    ~CompanionThread();
    CompanionThread(const CompanionThread&) = delete;
    CompanionThread& operator=(const CompanionThread&) = delete;

    // Starts work on a thread of its own; false when no thread could be
    // had, and work is not run. Only once, or again after join().
    bool start(std::function<void()> work);
    // Whether work was started and not joined yet.
    bool isStarted() const;
    // Waits until the work has returned; nothing when none was started.
    void join();

private:
    std::unique_ptr<QThread> m_thread;
};
