#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class SemaphoreWaitingThread;
class UserIpcChannel;

// Keeps one instance of the program per user. The first process (the master)
// creates the channel that the key names (UserIpcChannel: a shared segment,
// or, when none can be made, a fifo); later processes post their texts to it
// as UTF-8 records, the master reads them on its main thread and announces
// them with messageAvailable. When no channel can be made at all, the
// process warns and runs as the master.
class SingleApplicationInstanceController : public QObject {
    Q_OBJECT

public:
    static constexpr int SEGMENT_SIZE = 10240;
    // The longest text that fits into an empty segment, in UTF-8 bytes.
    static constexpr int MAX_MESSAGE_BYTES = SEGMENT_SIZE - 14;

    SingleApplicationInstanceController(const QString& key, QObject* parent);
    ~SingleApplicationInstanceController() override;

    bool isMasterInstance() const { return m_master; }

    // Posts one record to the master; false when the text is longer than
    // MAX_MESSAGE_BYTES or does not fit until the master has read.
    bool sendMessageToMasterInstance(const QString& text);

    // Reads and clears all records; emits messageAvailable when there were
    // any. Records read before anything listens to messageAvailable are kept
    // and announced once something does: a later start during this one's
    // start-up is not lost.
    void checkForMessage();

    // What the log may show of a message: its prefix and the URL's scheme and
    // host. The rest of a URL can carry a sign-in code.
    static QString describeMessageForLog(const QString& text);

signals:
    void messageAvailable(const QStringList& messages);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void deliverUndelivered();

    QStringList m_undelivered;
    bool m_master = true;
    std::unique_ptr<UserIpcChannel> m_channel;
    SemaphoreWaitingThread* m_waitingThread = nullptr;
};
