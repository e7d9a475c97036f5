#pragma once

#include <QThread>

class QSystemSemaphore;

// Blocks on the wake-up semaphore of the single-instance guard and reports
// every acquisition, until interruption is requested (and the semaphore released
// once more so that the wait returns).
class SemaphoreWaitingThread : public QThread {
    Q_OBJECT

public:
    SemaphoreWaitingThread(QSystemSemaphore* semaphore, QObject* parent);

signals:
    void semaphoreAcquired();

protected:
    void run() override;

private:
    QSystemSemaphore* semaphore;
};
