#include "foundation/SemaphoreWaitingThread.h"

#include "foundation/UserIpcChannel.h"

SemaphoreWaitingThread::SemaphoreWaitingThread(UserIpcChannel* channel, QObject* parent)
    : QThread(parent)
    , channel(channel)
{
}

void SemaphoreWaitingThread::run()
{
    while (channel->waitForWake()) {
        if (isInterruptionRequested())
            return;
        emit semaphoreAcquired();
    }
}
