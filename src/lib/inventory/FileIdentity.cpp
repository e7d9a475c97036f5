/*
 * Boils a stat result down to figures that can be compared, and judges from them whether two
 * states of a file match and whether its times are old enough.
 */
#include "inventory/FileIdentity.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace {

qint64 nanoseconds(const timespec& time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; }

} // namespace

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
        && changedNs == other.changedNs;
}

// The later of the two times decides, and the comparison is strict: with the newest time at 10 s,
// a read at 12 s fails and one a nanosecond later passes.
bool FileIdentity::settledBefore(qint64 readAtNs) const { return std::max(modifiedNs, changedNs) < readAtNs - SETTLED_AFTER_NS; }

FileIdentity FileIdentity::of(const struct stat& status)
{
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modifiedNs = nanoseconds(status.st_mtim);
    identity.changedNs = nanoseconds(status.st_ctim);
    return identity;
}

std::optional<FileIdentity> FileIdentity::ofPath(const QString& path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return of(status);
}

qint64 FileIdentity::nowNs() { return QDateTime::currentMSecsSinceEpoch() * 1000000; }
