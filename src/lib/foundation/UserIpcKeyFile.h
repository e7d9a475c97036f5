#pragma once

#include "foundation/Result.h"

#include <QString>

#include <memory>
#include <optional>

// The file that names a user's IPC channel. The channel's System V objects
// have no key anyone could compute (they are made private); the file, in a
// folder of the user's own, records their ids. A process opens, makes and
// removes the channel while it holds the file's lock.
class UserIpcKeyFile {
public:
    struct Record {
        int segment = -1;
        int semaphores = -1;
        // The segment's creator and both objects' creation times, so that an
        // id the system hands out again (after a restart, to another object)
        // is not taken for the recorded one.
        qint64 creator = -1;
        qint64 segmentCreated = -1;
        qint64 semaphoresCreated = -1;
    };

    ~UserIpcKeyFile();
    UserIpcKeyFile(const UserIpcKeyFile&) = delete;
    UserIpcKeyFile& operator=(const UserIpcKeyFile&) = delete;

    // Opens the file, making it when missing, and locks it. Fails when it is
    // not a regular file of the current user.
    static Result<std::unique_ptr<UserIpcKeyFile>> openLocked(const QString& path);
    bool lock();
    void unlock();

    std::optional<Record> record() const;
    Result<void> writeRecord(const Record& record);
    // Unlinks the file, unless its path names another file by now.
    void remove();

    // What the file at the path records, read without its lock.
    static std::optional<Record> readRecord(const QString& path);
    // Whether the path names the file open at the descriptor, links not followed.
    static bool namesOpenFile(const QString& path, int descriptor);

private:
    UserIpcKeyFile(const QString& path, int descriptor);

    QString m_path;
    int m_descriptor = -1;
};
