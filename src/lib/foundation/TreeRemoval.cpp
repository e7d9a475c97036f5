#include "foundation/TreeRemoval.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A writer may still be finishing in the tree (a helper killed a moment ago):
// a few more passes, a little apart.
constexpr int ATTEMPTS = 10;

// The first thing that could not be done, for the error text.
struct Failure {
    int error = 0;
    QByteArray path;

    void note(int code, const QByteArray& where)
    {
        if (error != 0)
            return;
        error = code;
        path = where;
    }
};

bool isOwn(const struct stat& status) { return status.st_uid == ::geteuid(); }

mode_t openedMode(const struct stat& status) { return (status.st_mode & 07777) | S_IRWXU; }

// Opens a folder inside `parentFd` (or a path with AT_FDCWD) to read its
// entries, giving a folder of the user's own its owner's permissions first.
// A link is never followed: it fails with ELOOP or ENOTDIR.
int openFolder(int parentFd, const char* name)
{
    int fd = ::openat(parentFd, name, FOLDER_FLAGS);
    if (fd < 0 && errno == EACCES) {
        // Without read or search permission it opens only once it has them.
        struct stat status;
        if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISDIR(status.st_mode) || !isOwn(status)) {
            errno = S_ISDIR(status.st_mode) ? EACCES : ENOTDIR;
            return -1;
        }
        if (::fchmodat(parentFd, name, openedMode(status), 0) != 0)
            return -1;
        fd = ::openat(parentFd, name, FOLDER_FLAGS);
    }
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU && isOwn(status) && ::fchmod(fd, openedMode(status)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

struct Entry {
    QByteArray name;
    bool folder;
};

// The entries of an open folder, read whole before any of them goes:
// removing entries while reading a folder may skip some.
bool listEntries(int fd, QVector<Entry>& entries)
{
    const int own = ::dup(fd);
    DIR* folder = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!folder) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            isFolder = ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        entries.append({ QByteArray(entry->d_name), isFolder });
    }
    ::closedir(folder);
    return true;
}

// Removes everything inside the open folder `fd`, named `path` in failures.
// Goes on past a failure, so that a later pass has less to do.
bool emptyFolder(int fd, const QByteArray& path, Failure& failure)
{
    QVector<Entry> entries;
    if (!listEntries(fd, entries)) {
        failure.note(errno, path);
        return false;
    }
    bool emptied = true;
    for (const Entry& entry : qAsConst(entries)) {
        const QByteArray child = path + '/' + entry.name;
        if (entry.folder) {
            const int childFd = openFolder(fd, entry.name.constData());
            if (childFd < 0 && errno == ENOENT)
                continue;
            // A folder that became a link meanwhile is removed as one.
            if (childFd < 0 && errno != ELOOP && errno != ENOTDIR) {
                failure.note(errno, child);
                emptied = false;
                continue;
            }
            if (childFd >= 0) {
                const bool inner = emptyFolder(childFd, child, failure);
                ::close(childFd);
                if (!inner) {
                    emptied = false;
                    continue;
                }
                if (::unlinkat(fd, entry.name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                    continue;
                failure.note(errno, child);
                emptied = false;
                continue;
            }
        }
        if (::unlinkat(fd, entry.name.constData(), 0) != 0 && errno != ENOENT) {
            failure.note(errno, child);
            emptied = false;
        }
    }
    return emptied;
}

bool unlinkPath(const QByteArray& path, bool folder)
{
    return (folder ? ::rmdir(path.constData()) : ::unlink(path.constData())) == 0 || errno == ENOENT;
}

// Removes the entry at `path` itself. A read-only folder of the user's own
// that holds it (a build folder holding its marker) lends its write
// permission for that moment and gets its mode back.
bool removePath(const QByteArray& path, bool folder, Failure& failure)
{
    if (unlinkPath(path, folder))
        return true;
    const int error = errno;
    const QByteArray parent = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    struct stat status;
    if (error != EACCES || ::lstat(parent.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || !isOwn(status)
        || (status.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR)) {
        failure.note(error, path);
        return false;
    }
    if (::chmod(parent.constData(), (status.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0) {
        failure.note(error, path);
        return false;
    }
    const bool removed = unlinkPath(path, folder);
    const int lentError = errno;
    ::chmod(parent.constData(), status.st_mode & 07777);
    if (!removed)
        failure.note(lentError, path);
    return removed;
}

bool removeOnce(const QByteArray& path, Failure& failure)
{
    struct stat status;
    if (::lstat(path.constData(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        failure.note(errno, path);
        return false;
    }
    const bool folder = S_ISDIR(status.st_mode);
    if (folder) {
        const int fd = openFolder(AT_FDCWD, path.constData());
        if (fd < 0) {
            if (errno == ENOENT)
                return true;
            failure.note(errno, path);
            return false;
        }
        const bool emptied = emptyFolder(fd, path, failure);
        ::close(fd);
        if (!emptied)
            return false;
    }
    return removePath(path, folder, failure);
}

// Opens every folder below the open folder `fd`; false at the first one
// that stays closed to the user.
bool openAll(int fd, const QByteArray& path, Failure& failure)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        failure.note(errno, path);
        return false;
    }
    // One the user cannot change keeps its entries: another user's folder
    // without write permission for them, or a read-only file system.
    struct statvfs volume;
    if (::fstatvfs(fd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        failure.note(EROFS, path);
        return false;
    }
    if (!isOwn(status) && ::geteuid() != 0 && ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        failure.note(errno, path);
        return false;
    }
    QVector<Entry> entries;
    if (!listEntries(fd, entries)) {
        failure.note(errno, path);
        return false;
    }
    for (const Entry& entry : qAsConst(entries)) {
        if (!entry.folder)
            continue;
        const QByteArray child = path + '/' + entry.name;
        const int childFd = openFolder(fd, entry.name.constData());
        if (childFd < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                continue;
            failure.note(errno, child);
            return false;
        }
        const bool opened = openAll(childFd, child, failure);
        ::close(childFd);
        if (!opened)
            return false;
    }
    return true;
}

QString failureText(const QString& path, const Failure& failure)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(failure.error));
    const QString where = QFile::decodeName(failure.path);
    return QStringLiteral("Could not remove directory: ") + path + QStringLiteral(" (")
        + (where == path || where.isEmpty() ? reason : where + QStringLiteral(": ") + reason) + QLatin1Char(')');
}

} // namespace

Result<void> TreeRemoval::remove(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    Failure failure;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        if (attempt > 0)
            QThread::msleep(42 + 7 * attempt);
        failure = Failure();
        if (removeOnce(native, failure))
            return valueResult();
    }
    return errorResult(failureText(path, failure));
}

Result<void> TreeRemoval::openUp(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    Failure failure;
    struct stat status;
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return valueResult();
    const int fd = openFolder(AT_FDCWD, native.constData());
    if (fd < 0)
        failure.note(errno, native);
    const bool opened = fd >= 0 && openAll(fd, native, failure);
    if (fd >= 0)
        ::close(fd);
    if (opened)
        return valueResult();
    return errorResult(failureText(path, failure));
}
