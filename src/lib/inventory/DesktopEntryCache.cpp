/*
 * Keeps parsed desktop entries in two places: single files in m_files, whole folder walks in
 * m_folders. A walk asked for the first time may be restored from the stored file, which is read
 * once, and saveWalks copies the kept walks back to it. m_mutex guards the walks and their flags,
 * and is released before the file is written; m_saveMutex is taken before it and spans the write.
 */
#include "inventory/DesktopEntryCache.h"

#include "foundation/DesktopUtils.h"
#include "inventory/DetectedApplicationsScannerLinux.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QStringBuilder>

#include <atomic>
#include <cstring>

namespace {
std::atomic<bool> g_walksStored { true };
} // namespace

DesktopEntryCache::DesktopEntryCache(Clock clock, DesktopKeys keys, const QString& storePath)
    : m_files(FileReadCache<Result<QMap<QString, QString>>>::FailedReads::Kept, std::move(clock))
    , m_keys(std::move(keys))
{
    // Reads m_keys because keys has been moved from. The store is given everything that shapes a
    // parsed entry: the keys, the selecting key and its prefix.
    if (!storePath.isEmpty())
        m_store
            = std::make_unique<StoredDesktopWalks>(storePath, m_keys.keys + QStringList { m_keys.selectingKey, m_keys.selectingPrefix });
}

// The process-wide caches are never destroyed: a scan on a worker may still
// use them while the process ends and runs the destructors of statics.
DesktopEntryCache& DesktopEntryCache::detection()
{
    static auto* const cache = new DesktopEntryCache(Clock(),
        DesktopKeys { { QStringLiteral("StartupWMClass"), QStringLiteral("Exec"), QStringLiteral("Icon") },
            QStringLiteral("StartupWMClass"), DetectedApplicationsScannerLinux::WINDOW_CLASS_PREFIX },
        [] {
            const QString folder = StoredDesktopWalks::defaultFolder();
            return folder.isEmpty() ? QString() : folder + QStringLiteral("/desktop-entries");
        }());
    return *cache;
}

DesktopEntryCache& DesktopEntryCache::wholeEntries()
{
    static auto* const cache = new DesktopEntryCache();
    return *cache;
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path)
{
    const std::optional<Identity> current = Identity::ofPath(path);
    // Without an identity there is nothing to compare later, so the file is parsed directly and
    // the result is not kept.
    if (!current.has_value())
        return parseDesktopFile(path, m_keys);
    return parse(path, *current);
}

Result<QMap<QString, QString>> DesktopEntryCache::parse(const QString& path, const Identity& current)
{
    return m_files.value(path, current, [&] { return parseDesktopFile(path, m_keys); });
}

bool DesktopEntryCache::leavesOut(const Result<QMap<QString, QString>>& entry) const
{
    // A failed parse is not left out, since ok is checked first; an empty result is, but only with
    // a selecting key.
    return !m_keys.selectingKey.isEmpty() && entry.ok && entry.value.isEmpty();
}

void DesktopEntryCache::setWalksStored(bool stored) { g_walksStored.store(stored); }

void DesktopEntryCache::saveWalks()
{
    if (!m_store || !g_walksStored.load())
        return;
    QMutexLocker saving(&m_saveMutex);
    StoredDesktopWalks::Walks walks;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_walksChanged)
            return;
        // Cleared under the same lock as the copy below, so a walk that finishes during the write
        // sets it again and the next save picks it up.
        m_walksChanged = false;
        size_t files = 0;
        for (auto kept = m_folders.constBegin(); kept != m_folders.constEnd(); ++kept) {
            const KeptFolder& folder = **kept;
            files += folder.identities.size();
            // Stops at the first folder that takes the total over the limit, even if a later one
            // would fit. With a limit of 10 and folders of 6, 3 and 4 files, the totals are 6, 9
            // and 13, so the third is dropped.
            if (files > size_t(StoredDesktopWalks::MAX_FILES))
                break;
            StoredDesktopWalks::Walk& walk = walks[kept.key()];
            walk.names = folder.names;
            walk.identities = folder.identities;
            walk.entryIndexes = folder.entryIndexes;
            walk.complete = folder.complete;
            walk.entries.reserve(folder.entries->size());
            // Paths are not stored; restoredWalk builds them again from the folder and the names.
            // The order is kept because entryIndexes point into it.
            for (const FolderEntry& entry : *folder.entries)
                walk.entries.push_back(entry.entry);
        }
    }
    const Result<void> saved = m_store->save(walks);
    if (!saved.ok) {
        qDebug().noquote() << saved.error;
        QMutexLocker locker(&m_mutex);
        m_walksChanged = true;
    }
}

std::shared_ptr<const DesktopEntryCache::KeptFolder> DesktopEntryCache::restoredWalk(const QString& location)
{
    if (!m_store)
        return nullptr;
    if (!m_storeRead) {
        // Set before loading, so the file is read once even when it yields nothing.
        m_storeRead = true;
        m_storedWalks = m_store->load();
        // A missing or ignored file is written anew.
        m_walksChanged = m_storedWalks.isEmpty();
    }
    const auto found = m_storedWalks.find(location);
    if (found == m_storedWalks.end())
        return nullptr;
    StoredDesktopWalks::Walk walk = std::move(*found);
    m_storedWalks.erase(found);

    // Only the entries the walk hands out get a path.
    auto entries = std::make_shared<std::vector<FolderEntry>>(walk.entries.size(), FolderEntry { QString(), errorResult(QString()) });
    const char* name = walk.names.constData();
    for (const int index : walk.entryIndexes) {
        if (index >= 0)
            (*entries)[size_t(index)] = { location % QLatin1Char('/') % QFile::decodeName(name), walk.entries[size_t(index)] };
        // Steps past left-out names too, to keep names and indexes in step. For "a.desktop" and
        // "b.desktop" with indexes -1 and 0, the first is skipped, the pointer moves 10 bytes, and
        // "b.desktop" gets entry 0.
        name += std::strlen(name) + 1;
    }
    auto restored = std::make_shared<KeptFolder>();
    restored->names = std::move(walk.names);
    restored->identities = std::move(walk.identities);
    restored->entryIndexes = std::move(walk.entryIndexes);
    restored->complete = walk.complete;
    restored->entries = entries;
    m_folders.insert(location, restored);
    return restored;
}

void DesktopEntryCache::clear()
{
    m_files.clear();
    QMutexLocker locker(&m_mutex);
    m_folders.clear();
    // Marks the stored file as already read; otherwise the next walk would load it and bring back
    // what was just forgotten.
    m_storeRead = true;
    m_storedWalks.clear();
}
