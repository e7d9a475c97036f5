#include "inventory/FeedMarkerCache.h"

FeedMarkerCache::FeedMarkerCache(Clock clock)
    : m_markers(FileReadCache<std::optional<QJsonObject>>::FailedReads::ReadAgain, std::move(clock))
{
}

FeedMarkerCache& FeedMarkerCache::shared()
{
    static FeedMarkerCache cache;
    return cache;
}

std::optional<QJsonObject> FeedMarkerCache::object(const QString& path, const FileIdentity& current, const Reader& read)
{
    return m_markers.value(path, current, read);
}

void FeedMarkerCache::clear() { m_markers.clear(); }
