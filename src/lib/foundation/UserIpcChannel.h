#pragma once

#include <QString>

// A System V shared segment with two semaphores (a lock and a wake-up count)
// that only the current user may use. Both are named by one key file, kept in
// the user's runtime folder when there is one (else in the temporary folder).
// Anyone can compute the name, so whatever is found under it is trusted only
// when the current user created and owns it and others have no access: a
// channel made by someone else is never written to nor waited on.
class UserIpcChannel {
public:
    enum class Role {
        FIRST, // created the channel; later processes reach it
        LATER, // attached to the channel of a running first process
        UNUSABLE, // the name is taken by something not the user's own; see problem()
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
    static constexpr int SEGMENT_ID = 'M';
    static constexpr int SEMAPHORES_ID = 'S';

private:
    bool open(const QString& key);
    bool attachExisting(int segment);
    bool createNew();
    bool changeSemaphore(int index, int delta, bool undoOnExit);
    void fail(const QString& problem);

    Role m_role = Role::UNUSABLE;
    QString m_problem;
    QString m_keyFile;
    int m_size = 0;
    int m_segmentKey = -1;
    int m_semaphoresKey = -1;
    int m_segment = -1;
    int m_semaphores = -1;
    unsigned char* m_data = nullptr;
};
