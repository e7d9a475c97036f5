/*
 * Keeps parsed desktop files by path, so that a file is parsed again only when its identity
 * differs from the one stored with the result. The mutex guards the maps but is released while a
 * file is parsed, so two threads may parse the same file at once and the later one stores its
 * result last.
 */
#include "installed/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"

#include <QMutexLocker>

DesktopEntryCache::DesktopEntryCache(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&FileIdentity::nowNs))
{
}

DesktopEntryCache& DesktopEntryCache::shared()
{
    static DesktopEntryCache cache;
    return cache;
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path)
{
    // Without an identity there is nothing to compare later, so the file is parsed directly and
    // the cache stays untouched.
    const std::optional<Identity> current = Identity::ofPath(path);
    if (!current.has_value())
        return parseDesktopFile(path);
    return parse(path, *current);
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
    QMutexLocker locker(&m_mutex);
    // Success of the parse is not asked for here, so a failed result is kept and served like a
    // good one.
    const bool keep = current.settledBefore(readAt) && Identity::ofPath(path) == current;
    if (keep) {
        // A full cache is emptied as a whole; the dropped files are simply parsed again when next
        // asked for.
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
