#include "foundation/OwnModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnModes {

mode_t settled(mode_t made, mode_t wanted)
{
    // A folder made in a set-group-id folder inherits that bit, and with it
    // the folder's group for what is made inside: that is the parent's choice.
    return (wanted & S_IRWXU) | (made & wanted & 077) | (made & S_ISGID);
}

bool settle(int fd, mode_t wanted)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return false;
    const mode_t made = info.st_mode & 07777;
    const mode_t mode = settled(made, wanted);
    return mode == made || ::fchmod(fd, mode) == 0;
}

bool makeFolders(const QString& path, mode_t mode)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // The missing folders, nearest the root first.
    QStringList missing;
    for (QString folder = absolute; !QFileInfo(folder).isDir(); folder = QFileInfo(folder).path()) {
        if (QFileInfo(folder).path() == folder)
            return false;
        missing.prepend(folder);
    }
    for (const QString& folder : missing) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), mode) != 0) {
            // Made meanwhile by someone else: left as it is.
            if (errno == EEXIST && QFileInfo(folder).isDir())
                continue;
            return false;
        }
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool given = fd >= 0 && settle(fd, mode);
        if (fd >= 0)
            ::close(fd);
        if (!given)
            return false;
    }
    return true;
}

} // namespace OwnModes
