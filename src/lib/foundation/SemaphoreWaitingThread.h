#pragma once

#include <QThread>

class UserIpcChannel;

// Blocks on the wake-up count of the single-instance guard's channel and
// reports every wake-up, until interruption is requested (and one more wake-up
// counted so that the wait returns) or the channel is gone.
class SemaphoreWaitingThread : public QThread {
    Q_OBJECT

public:
    SemaphoreWaitingThread(UserIpcChannel* channel, QObject* parent);

signals:
    void semaphoreAcquired();

protected:
    void run() override;

private:
    UserIpcChannel* m_channel;
};
