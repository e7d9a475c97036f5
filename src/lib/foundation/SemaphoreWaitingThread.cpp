/*
 * Turns wakes of the channel, awaited on a separate thread, into semaphoreAcquired signals.
 */
#include "foundation/SemaphoreWaitingThread.h"

#include "foundation/UserIpcChannel.h"

SemaphoreWaitingThread::SemaphoreWaitingThread(UserIpcChannel* channel, QObject* parent)
    : QObject(parent)
    , m_channel(channel)
{
}

SemaphoreWaitingThread::~SemaphoreWaitingThread() { stop(); }

bool SemaphoreWaitingThread::start()
{
    return m_thread.start([this] { waitForWakes(); });
}

void SemaphoreWaitingThread::stop()
{
    if (!m_thread.isStarted())
        return;
    // Set before wake(), so that the loop sees it when its wait returns and ends without a signal.
    m_stopping = true;
    m_channel->wake();
    m_thread.join();
}

void SemaphoreWaitingThread::waitForWakes()
{
    while (m_channel->waitForWake()) {
        if (m_stopping)
            return;
        emit semaphoreAcquired();
    }
}
