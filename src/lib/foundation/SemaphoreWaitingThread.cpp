#include "foundation/SemaphoreWaitingThread.h"

#include "foundation/UserIpcChannel.h"

SemaphoreWaitingThread::SemaphoreWaitingThread(UserIpcChannel* channel, QObject* parent)
    : QThread(parent)
    , m_channel(channel)
{
}

void SemaphoreWaitingThread::run()
{
    while (m_channel->waitForWake()) {
        if (isInterruptionRequested())
            return;
        emit semaphoreAcquired();
    }
}
