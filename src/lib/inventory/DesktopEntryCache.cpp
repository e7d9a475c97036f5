#include "inventory/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"

#include <QMutexLocker>

DesktopEntryCache::DesktopEntryCache(Clock clock)
    : m_files(FileReadCache<Result<QMap<QString, QString>>>::FailedReads::Kept, std::move(clock))
{
}

DesktopEntryCache& DesktopEntryCache::shared()
{
    static DesktopEntryCache cache;
    return cache;
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path)
{
    const std::optional<Identity> current = Identity::ofPath(path);
    if (!current.has_value())
        return parseDesktopFile(path);
    return parse(path, *current);
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path, const Identity& current)
{
    return parse(path, current, nullptr, [&] { return parseDesktopFile(path); });
}

void DesktopEntryCache::clear()
{
    m_files.clear();
    QMutexLocker locker(&m_mutex);
    m_folders.clear();
}
