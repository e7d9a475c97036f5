#pragma once

#include <QString>

#include <memory>

class UserIpcKeyFile;

// A System V shared segment with two semaphores (a lock and a wake-up count)
// that only the current user may use. Both are made private, with no key
// anyone could name or take first; their ids go into a key file in a folder
// of the user's own (the runtime folder, or one below the home), which later
// processes read. A recorded object is trusted only when the current user
// created and owns it, others have no access and it is the very object the
// record names (same creator and creation time), so that an id the system
// has handed to another object since is never written to nor waited on.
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
    QString problem() const { return m_problem; }
    unsigned char* data() const { return m_data; }
    int size() const { return m_size; }

    bool lock();
    void unlock();
    // Counts one wake-up for the first process.
    bool wake();
    // Blocks until a wake-up is counted; false when the channel is gone.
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
    void createNew();
    bool setUp(int segment, int semaphores);
    bool changeSemaphore(int index, int delta, bool undoOnExit);
    void fail(const QString& problem);

    Role m_role = Role::UNUSABLE;
    QString m_problem;
    std::unique_ptr<UserIpcKeyFile> m_keyFile;
    int m_size = 0;
    int m_segment = -1;
    int m_semaphores = -1;
    unsigned char* m_data = nullptr;
};
