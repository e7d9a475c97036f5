#include "packages/StagingFolder.h"

#include "foundation/FileDescriptor.h"
#include "foundation/FileUtils.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Renames within one file system; never replaces what is at the
// destination and never follows a link there.
bool renameNoReplace(int fromFd, const char* name, int toFd)
{
    if (::renameat2(fromFd, name, toFd, name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the check and the rename are not
    // atomic, but nothing else writes into a build directory meanwhile.
    struct stat status;
    if (::fstatat(toFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFd, name, toFd, name) == 0;
}

// Moves one entry between two folders of one file system. Renaming a folder
// into another one changes its own "..", which takes its owner's write
// permission: a read-only folder gets it for the move and its own mode back
// once it is in place, with its times as they were. Returns 0 or the errno
// of the failure; `moved` tells whether the entry left its folder.
int moveEntry(int fromFd, int toFd, const char* name, bool* moved)
{
    struct stat status;
    if (::fstatat(fromFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const mode_t mode = status.st_mode & 07777;
    const bool folder = S_ISDIR(status.st_mode);
    const bool lend = folder && (mode & S_IWUSR) == 0;
    if (lend && ::fchmodat(fromFd, name, mode | S_IWUSR, 0) != 0)
        return errno;
    if (!renameNoReplace(fromFd, name, toFd))
        return errno;
    *moved = true;
    const timespec times[2] = { status.st_atim, status.st_mtim };
    if (folder && ((lend && ::fchmodat(toFd, name, mode, 0) != 0) || ::utimensat(toFd, name, times, AT_SYMLINK_NOFOLLOW) != 0))
        return errno;
    return 0;
}

} // namespace

StagingFolder::StagingFolder(const QString& targetPath)
    : m_folder(targetPath + QLatin1Char('/') + namePrefix() + QStringLiteral("XXXXXX"))
{
    m_valid = m_folder.isValid() && QDir().mkdir(tree());
}

StagingFolder::~StagingFolder()
{
    if (m_folder.isValid())
        (void)removeDirectoryRecursive(m_folder.path());
}

Result<void> StagingFolder::moveInto(const QString& targetPath, const QVector<QByteArray>& names) const
{
    const QString treePath = tree();
    const FileDescriptor treeFolder(::open(QFile::encodeName(treePath).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const FileDescriptor targetFolder(::open(QFile::encodeName(targetPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int treeFd = treeFolder.get();
    const int targetFd = targetFolder.get();
    int error = treeFd < 0 || targetFd < 0 ? errno : 0;
    int moved = 0;
    QString failed;
    for (int i = 0; error == 0 && i < names.size(); ++i) {
        bool left = false;
        error = moveEntry(treeFd, targetFd, names.at(i).constData(), &left);
        moved += left ? 1 : 0;
        if (error != 0)
            failed = QLatin1Char('/') + QFile::decodeName(names.at(i));
    }
    Result<void> result;
    if (error != 0) {
        result = errorResult(QStringLiteral("Failed to move from ") + treePath + failed + QStringLiteral(" to ") + targetPath + failed
            + QStringLiteral(". ") + QString::fromLocal8Bit(std::strerror(error)));
        // What was moved goes back, to go with the staging folder.
        for (int i = moved - 1; i >= 0; --i) {
            bool left = false;
            moveEntry(targetFd, treeFd, names.at(i).constData(), &left);
        }
    }
    return result;
}
