#include "installed/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

qint64 nowNs() { return QDateTime::currentMSecsSinceEpoch() * 1000000; }

qint64 nanoseconds(const timespec& time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; }

} // namespace

bool DesktopEntryCache::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
        && changedNs == other.changedNs;
}

DesktopEntryCache::DesktopEntryCache(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&nowNs))
{
}

DesktopEntryCache& DesktopEntryCache::shared()
{
    static DesktopEntryCache cache;
    return cache;
}

DesktopEntryCache::Identity DesktopEntryCache::Identity::of(const struct stat& status)
{
    Identity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modifiedNs = nanoseconds(status.st_mtim);
    identity.changedNs = nanoseconds(status.st_ctim);
    return identity;
}

bool DesktopEntryCache::identify(const QString& path, Identity* identity)
{
    struct stat status { };
    // Links are followed, as reading the file follows them.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    *identity = Identity::of(status);
    return true;
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path)
{
    Identity current;
    if (!identify(path, &current))
        return parseDesktopFile(path);
    return parse(path, current);
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path, const Identity& current)
{
    return parse(path, current, nullptr);
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path, const Identity& current, bool* kept)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto found = m_files.constFind(path);
        if (found != m_files.constEnd() && found->identity == current) {
            if (kept)
                *kept = true;
            return found->entry;
        }
    }
    const qint64 readAt = m_clock();
    Result<QMap<QString, QString>> entry = parseDesktopFile(path);
    // Kept only when the file did not change while it was read, and its
    // times have settled.
    Identity after;
    const bool settled = std::max(current.modifiedNs, current.changedNs) < readAt - SETTLED_AFTER_NS;
    QMutexLocker locker(&m_mutex);
    const bool keep = identify(path, &after) && after == current && settled;
    if (keep) {
        if (m_files.size() >= MAX_FILES)
            m_files.clear();
        m_files.insert(path, Kept { current, entry });
    } else {
        m_files.remove(path);
    }
    if (kept)
        *kept = keep;
    return entry;
}

void DesktopEntryCache::clear()
{
    QMutexLocker locker(&m_mutex);
    m_files.clear();
    m_folders.clear();
}
