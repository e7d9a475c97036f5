#pragma once

#include "foundation/CompanionThread.h"

#include <QObject>

#include <atomic>

class UserIpcChannel;

// Blocks on the wake-up count of the single-instance guard's channel on a
// thread of its own and reports every wake-up, until stopped or the channel
// is gone.
class SemaphoreWaitingThread : public QObject {
    Q_OBJECT

public:
    SemaphoreWaitingThread(UserIpcChannel* channel, QObject* parent);
    ~SemaphoreWaitingThread() override;

    // False when the system gave no thread: no wake-up is reported then.
    bool start();
    // Ends the wait (counting one more wake-up so that it returns) and waits
    // for the thread's end.
    void stop();

signals:
    void semaphoreAcquired();

private:
    void waitForWakes();

    UserIpcChannel* m_channel;
    std::atomic<bool> m_stopping { false };
    CompanionThread m_thread;
};
