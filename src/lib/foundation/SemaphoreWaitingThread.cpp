#include "foundation/SemaphoreWaitingThread.h"

#include <QSystemSemaphore>

SemaphoreWaitingThread::SemaphoreWaitingThread(QSystemSemaphore* semaphore, QObject* parent)
    : QThread(parent)
    , semaphore(semaphore)
{
}

void SemaphoreWaitingThread::run()
{
    while (true) {
        semaphore->acquire();
        if (isInterruptionRequested())
            return;
        emit semaphoreAcquired();
    }
}
