#include "inventory/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"
#include "inventory/DetectedApplicationsScannerLinux.h"

#include <QMutexLocker>

DesktopEntryCache::DesktopEntryCache(Clock clock, DesktopKeys keys)
    : m_files(FileReadCache<Result<QMap<QString, QString>>>::FailedReads::Kept, std::move(clock))
    , m_keys(std::move(keys))
{
}

DesktopEntryCache& DesktopEntryCache::detection()
{
    static DesktopEntryCache cache(Clock(),
        DesktopKeys { { QStringLiteral("StartupWMClass"), QStringLiteral("Exec"), QStringLiteral("Icon") },
            QStringLiteral("StartupWMClass"), DetectedApplicationsScannerLinux::WINDOW_CLASS_PREFIX });
    return cache;
}

DesktopEntryCache& DesktopEntryCache::wholeEntries()
{
    static DesktopEntryCache cache;
    return cache;
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path)
{
    const std::optional<Identity> current = Identity::ofPath(path);
    if (!current.has_value())
        return parseDesktopFile(path, m_keys);
    return parse(path, *current);
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path, const Identity& current)
{
    return parse(path, current, nullptr, [&] { return parseDesktopFile(path, m_keys); });
}

void DesktopEntryCache::clear()
{
    m_files.clear();
    QMutexLocker locker(&m_mutex);
    m_folders.clear();
}
