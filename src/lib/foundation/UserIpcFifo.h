#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The single-instance channel's second way, for when no System V object can
// be made (another user may hold every segment or semaphore set the system
// allows): a fifo beside the channel's key file, in a folder of the user's
// own, that only the user may open and the first process alone reads. Its
// making, its removal and every write happen under the key file's lock, so
// the records of two later starts never mix. The first process keeps it open
// for reading while it runs, and opening it for writing fails without a
// reader: a fifo that a killed process left is never taken for a running one.
class UserIpcFifo {
public:
    ~UserIpcFifo();
    UserIpcFifo(const UserIpcFifo&) = delete;
    UserIpcFifo& operator=(const UserIpcFifo&) = delete;

    // The fifo of the key file at the path.
    static QString pathBeside(const QString& keyFilePath);

    // For the first process: makes the fifo anew, in place of one a process
    // that ended left, and opens it for reading.
    static Result<std::unique_ptr<UserIpcFifo>> serve(const QString& path);
    // For a later process: the fifo a running first process reads, opened
    // for writing; nothing when there is none, or it is not the user's own.
    static std::unique_ptr<UserIpcFifo> reach(const QString& path);

    // Writes the bytes whole. A later process's write fails, writing
    // nothing, when the fifo has no room for them all (the first process is
    // not reading); the first process's own (`waitForRoom`) waits for room.
    bool write(const QByteArray& bytes, bool waitForRoom);
    // Blocks until bytes come, and returns them; empty when the fifo failed.
    QByteArray read();
    // Unlinks the fifo, unless its path names another file by now.
    void remove();

private:
    UserIpcFifo(const QString& path, int descriptor);

    QString m_path;
    int m_descriptor = -1;
};
