#pragma once

#include "foundation/Result.h"
#include "inventory/FeedMarkerCache.h"
#include "inventory/LocalChannel.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QString>

#include <optional>

// Scans one install root (<root>/apps/<type>/<channel>/<build>/.feed) into
// installed items. A short-lived value made for one scan or one read; the
// markers' parsed objects outlive it in a FeedMarkerCache.
class LocalApplicationsFeedLoader {
public:
    static constexpr qint64 MAX_MARKER_SIZE = qint64(5) * 1024 * 1024;

    explicit LocalApplicationsFeedLoader(const QString& installRoot, FeedMarkerCache& markers = FeedMarkerCache::shared());

    // Never fails: unreadable folders list as empty, bad markers are skipped.
    Result<QList<LocalFeedItem>> start() const;
    std::optional<LocalFeedItem> loadFeedItem(const QString& channelId, const QString& buildDirectory) const;
    Result<LocalFeedItem> refreshItem(const LocalChannel& channel, const QString& installDirectory, const RemoteFeedItem& entry) const;

private:
    std::optional<LocalFeedItem> loadFeedItemFrom(
        const QString& channelId, const QString& buildDirectory, bool canonicalBuildDirectory) const;
    // The marker's object; its status gave the size that is read first.
    std::optional<QJsonObject> readMarker(const QString& markerPath, qint64 listedSize) const;

    QString m_installRoot;
    FeedMarkerCache* m_markers;
};
