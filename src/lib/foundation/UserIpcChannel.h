#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

class UserIpcFifo;
class UserIpcKeyFile;

// A System V shared segment with two semaphores (a lock and a wake-up count)
// that only the current user may use. Both are made private, with no key
// anyone could name or take first; their ids go into a key file in a folder
// of the user's own (the runtime folder, or one below the home), which later
// processes read. A recorded object is trusted only when the current user
// created and owns it, others have no access and it is the very object the
// record names (same creator and creation time), so that an id the system
// has handed to another object since is never written to nor waited on.
//
// When no such objects can be made (another user may hold all the system
// allows), the first process serves a fifo beside the key file instead
// (UserIpcFifo), and later ones write to that: nobody else can stop the
// records of later starts from reaching the first.
//
// Records go into the segment as a 16-bit little-endian length and that many
// bytes each, ended by a zero length, with its last 10 bytes never used;
// into the fifo as the same records one after another.
class UserIpcChannel {
public:
    enum class Role {
        FIRST, // created the channel; later processes reach it
        LATER, // attached to the channel of a running first process
        UNUSABLE, // no channel: the key file or the objects could not be made; see problem()
    };

    UserIpcChannel(const QString& key, int size);
    ~UserIpcChannel();
    UserIpcChannel(const UserIpcChannel&) = delete;
    UserIpcChannel& operator=(const UserIpcChannel&) = delete;

    Role role() const { return m_role; }
    // Why there is no channel; for a first process that serves the fifo, why
    // it could not make the System V one.
    QString problem() const { return m_problem; }
    bool usesFifo() const { return m_fifo != nullptr; }

    // A later process's record for the first; false when it is longer than
    // 65535 bytes or there is no room for it until the first has read.
    bool post(const QByteArray& record);
    // The first process's records from later ones, in the order they came,
    // each once.
    QList<QByteArray> take();

    // The segment, and its lock.
    unsigned char* data() const { return m_data; }
    int size() const { return m_size; }
    bool lock();
    void unlock();
    // Counts one wake-up for the first process.
    bool wake();
    // Blocks until a wake-up is counted (or, over the fifo, bytes came);
    // false when the channel is gone.
    bool waitForWake();

    // The key file: in $XDG_RUNTIME_DIR when it is a folder only the user can
    // change, else in the user's cache folder (made when missing) when that
    // is, else none (empty). A shared folder such as /tmp is never used:
    // anyone could place a file or a link there under the name first. Below
    // the home, which several machines may share, the name carries the host's.
    static QString keyFilePath(const QString& key);

private:
    struct Recorded;

    Recorded findRecorded() const;
    bool joinRecorded();
    bool joinFifo();
    void createNew();
    void serveFifo();
    bool setUp(int segment, int semaphores);
    bool changeSemaphore(int index, int delta, bool undoOnExit);
    void fail(const QString& problem);
    bool postToSegment(const QByteArray& framed);
    QList<QByteArray> takeFromSegment();
    QList<QByteArray> takeFromFifo();

    Role m_role = Role::UNUSABLE;
    QString m_problem;
    std::unique_ptr<UserIpcKeyFile> m_keyFile;
    QString m_fifoPath;
    std::unique_ptr<UserIpcFifo> m_fifo;
    // What the first process read from the fifo and has not taken yet.
    QMutex m_receivedLock;
    QByteArray m_received;
    int m_size = 0;
    int m_segment = -1;
    int m_semaphores = -1;
    unsigned char* m_data = nullptr;
};
