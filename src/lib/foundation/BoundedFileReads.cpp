/*
 * Reads a list of files through a forked helper process, so that a read that hangs can be ended by
 * killing the helper instead of blocking the caller. The helper sends one record per file, in list
 * order, through a pipe; the parent waits for each with a time bound. When a record does not come,
 * the parent kills the helper, skips that file and forks a new one for the rest. Both sides must
 * therefore agree on the order and form of the records.
 */
#include "foundation/BoundedFileReads.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A pipe may take only part of the data, so the rest is sent in further rounds; an interrupted
// call is simply repeated.
bool writeAll(int fd, const char* data, std::int64_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// The helper's whole life, in a fork of a program with threads: system calls
// only, into the buffer made before the fork. Each file's record is its
// length (-1: unreadable) and its bytes.
[[noreturn]] void readInHelper(const char* const* paths, int count, int out, char* buffer)
{
    for (int i = 0; i < count; ++i) {
        std::int32_t length = -1;
        const int file = ::open(paths[i], O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (file >= 0) {
            length = 0;
            // A file longer than MOST_BYTES is cut there and still counts as read.
            while (length < BoundedFileReads::MOST_BYTES) {
                const ssize_t read = ::read(file, buffer + length, static_cast<size_t>(BoundedFileReads::MOST_BYTES - length));
                if (read < 0 && errno == EINTR)
                    continue;
                // An error partway drops what was read before it, and the file is reported as
                // unreadable.
                if (read < 0)
                    length = -1;
                if (read <= 0)
                    break;
                length += static_cast<std::int32_t>(read);
            }
            ::close(file);
        }
        // An empty or unreadable file sends its length alone. After a failed write the records
        // would no longer line up, so the helper ends.
        if (!writeAll(out, reinterpret_cast<const char*>(&length), sizeof length) || (length > 0 && !writeAll(out, buffer, length)))
            ::_exit(1);
    }
    ::_exit(0);
}

// Reads exactly length bytes within boundMs; false on time-out or end.
bool readWithin(int fd, char* data, std::int64_t length, int boundMs)
{
    // The bound holds for each wait and starts anew after each portion that arrives.
    while (length > 0) {
        pollfd ready { fd, POLLIN, 0 };
        const int polled = ::poll(&ready, 1, boundMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        const ssize_t read = ::read(fd, data, static_cast<size_t>(length));
        if (read < 0 && errno == EINTR)
            continue;
        // The end of the pipe means that the helper has gone before sending the whole record.
        if (read <= 0)
            return false;
        data += read;
        length -= read;
    }
    return true;
}

} // namespace

QVector<std::optional<QByteArray>> BoundedFileReads::read(const QStringList& files, int boundMs)
{
    // Results start out empty, and a file that cannot be read, stalls or is never reached stays
    // so.
    QVector<std::optional<QByteArray>> results(files.size());
    // Everything the helper uses is made before it is forked.
    std::vector<QByteArray> encoded;
    // These pointers lead into encoded, so they are taken only once it is complete, and it must
    // outlive them.
    std::vector<const char*> paths;
    encoded.reserve(static_cast<size_t>(files.size()));
    paths.reserve(static_cast<size_t>(files.size()));
    for (const QString& file : files)
        encoded.push_back(QFile::encodeName(file));
    for (const QByteArray& path : encoded)
        paths.push_back(path.constData());
    QByteArray buffer(MOST_BYTES, Qt::Uninitialized);

    int next = 0;
    // Each round serves the files from next on. With five files of which the third hangs, the
    // first helper delivers 0 and 1, and a second one starts at 3.
    while (next < files.size()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            break;
        const pid_t helper = ::fork();
        if (helper == 0) {
            ::close(ends[0]);
            // This call does not return, so the helper never runs the parent's code below. The
            // parent closes its own writing end, or the helper's death would not show as the end
            // of the pipe.
            readInHelper(paths.data() + next, files.size() - next, ends[1], buffer.data());
        }
        ::close(ends[1]);
        if (helper < 0) {
            ::close(ends[0]);
            break;
        }
        bool stalled = false;
        while (next < files.size()) {
            std::int32_t length = 0;
            if (!readWithin(ends[0], reinterpret_cast<char*>(&length), sizeof length, boundMs)) {
                stalled = true;
                break;
            }
            // A length of -1 leaves the result empty, while 0 gives a present but empty array.
            if (length >= 0) {
                QByteArray bytes(length, Qt::Uninitialized);
                if (!readWithin(ends[0], bytes.data(), length, boundMs)) {
                    stalled = true;
                    break;
                }
                results[next] = bytes;
            }
            ++next;
        }
        // The waits a read may be caught in (a memory lock, a pipe) end
        // with a kill, so that the helper is reaped at once.
        if (stalled)
            ::kill(helper, SIGKILL);
        ::close(ends[0]);
        // Without this wait each helper would remain as a zombie process.
        while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) { }
        if (stalled) {
            qDebug() << "Passed over" << files.at(next) << "whose read took longer than" << boundMs << "ms";
            // Stepping past the stalled file means that each helper settles at least one file, so
            // the outer loop ends.
            ++next;
        }
    }
    return results;
}
