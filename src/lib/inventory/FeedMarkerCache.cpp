#include "inventory/FeedMarkerCache.h"

FeedMarkerCache::FeedMarkerCache(Clock clock)
    : m_markers(FileReadCache<std::optional<QJsonObject>>::FailedReads::ReadAgain, std::move(clock))
{
}

FeedMarkerCache& FeedMarkerCache::shared()
{
    // Never destroyed: a scan on a worker may still use it while the process
    // ends and runs the destructors of statics.
    static auto* const cache = new FeedMarkerCache();
    return *cache;
}

std::optional<QJsonObject> FeedMarkerCache::object(const QString& path, const FileIdentity& current, const Reader& read)
{
    return m_markers.value(path, current, read);
}

void FeedMarkerCache::clear() { m_markers.clear(); }
