/*
 * Keeps the JSON objects of marker files by path and serves one only while the file's identity
 * equals the stored one. The caller supplies the identity and the reader, which runs without the
 * mutex held.
 */
#include "installed/FeedMarkerCache.h"

#include <QMutexLocker>

FeedMarkerCache::FeedMarkerCache(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&FileIdentity::nowNs))
{
}

FeedMarkerCache& FeedMarkerCache::shared()
{
    static FeedMarkerCache cache;
    return cache;
}

std::optional<QJsonObject> FeedMarkerCache::object(const QString& path, const FileIdentity& current, const Reader& read)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto found = m_markers.constFind(path);
        if (found != m_markers.constEnd() && found->identity == current)
            return found->object;
    }
    const qint64 readAt = m_clock();
    std::optional<QJsonObject> object = read();
    QMutexLocker locker(&m_mutex);
    // A read that gave no object is never stored, so the next call reads again; any older object
    // for the path is dropped below.
    if (object.has_value() && current.settledBefore(readAt) && FileIdentity::ofPath(path) == current) {
        if (m_markers.size() >= MAX_MARKERS)
            m_markers.clear();
        m_markers.insert(path, Kept { current, *object });
    } else {
        m_markers.remove(path);
    }
    return object;
}

void FeedMarkerCache::clear()
{
    QMutexLocker locker(&m_mutex);
    m_markers.clear();
}
