/*
 * Creates or tightens files and folders so that group and others get no access. Functions taking a
 * path check type, link and owner through QFileInfo, while the opening ones work on the descriptor
 * they hold. Folder creation is delegated to OwnModes.
 */
#include "foundation/OwnerOnlyAccess.h"

#include "foundation/OwnModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QFileDevice::Permissions OWNER_FOLDER = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
} // namespace

namespace OwnerOnlyAccess {

bool prepareFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    // The folders above it are the program's, open to reading.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // The parents are made first with the readable default mode; the second call then makes at
    // most the last folder, with 0700.
    if (!OwnModes::makeFolders(QFileInfo(absolute).path()) || !makeFolders(absolute))
        return false;
    return restrictFolder(path);
}

bool restrictFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && info.ownerId() == geteuid() && QFile::setPermissions(path, OWNER_FOLDER);
}

bool makeFolders(const QString& path) { return OwnModes::makeFolders(path, S_IRWXU); }

bool restrictFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.ownerId() == geteuid() && QFile::setPermissions(path, FILE_PERMISSIONS);
}

bool createFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open counts only for a file it creates, so an existing one needs this; its
    // content is kept, as nothing truncates it.
    const bool restricted = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return restricted;
}

int openOwnFileForAppend(const QString& path, qint64* size) { return openOwnFileForAppendAt(AT_FDCWD, path, size); }

int openOwnFileForAppendAt(int folder, const QString& name, qint64* size)
{
    // The process never changes its user: asked once rather than per file.
    static const uid_t owner = geteuid();
    // Non-blocking, so that a pipe placed under the name cannot stall the writer.
    const int fd
        = ::openat(folder, QFile::encodeName(name).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info { };
    // Checked on the descriptor, so the answer concerns the very file opened, even if the name is
    // replaced meanwhile.
    const bool own = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner && info.st_nlink == 1;
    // Mode 0644 & 077 leaves 044, so it is set to 0600; 0600 leaves 0 and skips the call.
    if (!own || ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    if (size)
        *size = info.st_size;
    return fd;
}

} // namespace OwnerOnlyAccess
