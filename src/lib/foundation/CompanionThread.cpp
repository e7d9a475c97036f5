/*
 * Holds at most one QThread at a time: start() first waits for earlier work, and the thread object
 * stays, even after its work has returned, until join() deletes it.
 */
#include "foundation/CompanionThread.h"

#include "foundation/ThreadStarter.h"

#include <QThread>

CompanionThread::CompanionThread() = default;

CompanionThread::~CompanionThread() { join(); }

bool CompanionThread::start(std::function<void()> work)
{
    join();
    m_thread.reset(QThread::create(std::move(work)));
    if (ThreadStarter::start(*m_thread))
        return true;
    m_thread.reset();
    return false;
}

bool CompanionThread::isStarted() const { return m_thread != nullptr; }

void CompanionThread::join()
{
    if (!m_thread)
        return;
    m_thread->wait();
    m_thread.reset();
}
