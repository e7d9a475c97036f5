#pragma once

#include "foundation/Result.h"

#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

// The file that names a user's IPC channel. ftok makes the channel's System V
// keys of the file's identity but keeps only 24 bits of it, so the key file of
// another channel can give the same keys: the file records which objects under
// them its channel made, and only those are its own. A process opens, makes
// and removes the channel while it holds the file's lock.
class UserIpcKeyFile {
public:
    struct Record {
        int index = -1; // the try whose project ids gave the keys
        int segment = -1;
        int semaphores = -1;
        // The segment's creator and creation time, so that an id the system
        // hands out again (after a restart) is not taken for the recorded one.
        qint64 creator = -1;
        qint64 created = -1;
    };

    ~UserIpcKeyFile();
    UserIpcKeyFile(const UserIpcKeyFile&) = delete;
    UserIpcKeyFile& operator=(const UserIpcKeyFile&) = delete;

    // Opens the file, making it when missing, and locks it. Fails when it is
    // not a regular file of the current user.
    static Result<std::unique_ptr<UserIpcKeyFile>> openLocked(const QString& path);
    bool lock();
    void unlock();

    // ftok of the file; -1 when no key can be made.
    key_t key(int projectId) const;
    std::optional<Record> record() const;
    Result<void> writeRecord(const Record& record);
    // Unlinks the file, unless its path names another file by now.
    void remove();

    // What the file at the path records, read without its lock.
    static std::optional<Record> readRecord(const QString& path);

private:
    UserIpcKeyFile(const QString& path, int descriptor);
    bool isStillNamed() const;

    QString m_path;
    int m_descriptor = -1;
};
