#include "foundation/OwnerOnlyAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QFileDevice::Permissions OWNER_FOLDER = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions OWNER_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

namespace OwnerOnlyAccess {

bool prepareFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return restrictFolder(path);
}

bool restrictFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink() && QFile::setPermissions(path, OWNER_FOLDER);
}

bool restrictFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && QFile::setPermissions(path, OWNER_FILE);
}

bool createFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool restricted = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return restricted;
}

} // namespace OwnerOnlyAccess
