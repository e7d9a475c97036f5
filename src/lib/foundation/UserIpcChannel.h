#pragma once

#include <QString>

#include <memory>
#include <sys/ipc.h>
#include <sys/types.h>

class UserIpcKeyFile;

// A System V shared segment with two semaphores (a lock and a wake-up count)
// that only the current user may use. Both are named by one key file, kept in
// the user's runtime folder when there is one (else in the temporary folder).
// Anyone can compute the name, so whatever is found under it is trusted only
// when the current user created and owns it and others have no access: a
// channel made by someone else is never written to nor waited on. Another key
// file of the user's can give the same keys; objects its key file does not
// record are left alone, and the channel is made under the next keys.
class UserIpcChannel {
public:
    enum class Role {
        FIRST, // created the channel; later processes reach it
        LATER, // attached to the channel of a running first process
        UNUSABLE, // no channel: the name is taken by something not the user's own, or all its keys by other channels; see problem()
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

    // $XDG_RUNTIME_DIR when it is an existing folder, else the temporary folder.
    static QString keyFolder();
    static QString keyFilePath(const QString& key);
    // Project ids of the key file for the segment and the semaphores (ftok).
    // A channel takes the first try i below KEY_TRIES whose keys (of
    // SEGMENT_ID + i and SEMAPHORES_ID + i) no other channel holds.
    static constexpr int SEGMENT_ID = 'M';
    static constexpr int SEMAPHORES_ID = 'S';
    static constexpr int KEY_TRIES = 8;

private:
    struct Recorded;

    Recorded findRecorded() const;
    bool joinRecorded();
    void createNew();
    bool skipsTakenSegment(key_t key);
    bool skipsTakenSemaphores(key_t key);
    bool isOwnOrFails(const ipc_perm& permission, const char* what);
    bool setUp(int index, int segment, int semaphores);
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
