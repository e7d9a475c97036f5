#pragma once

#include "feeds/ApplicationFeedDownloader.h"
#include "feeds/ParsedFeed.h"
#include "foundation/Option.h"

#include <QList>
#include <QMap>
#include <QString>

class ActionProgress;
class DownloadSession;

class ApplicationFeedDownloaderPrivate {
public:
    // Bodies above this size are refused: a feed is never that large, and the
    // whole body is held in memory.
    static constexpr qint64 FEED_SIZE_LIMIT = 1048576;

    ApplicationFeedDownloaderPrivate(const SignatureManager* signatureManager, const QList<QString>& urls, SettingsManager* settingsManager,
        ProgressManager* progressManager, const ApplicationFeedDownloader::AvailabilityCheck& availabilityCheck);

    ApplicationFeedDownloader::FeedLists updateFeeds(bool indeterminate);
    // No value when the URL has no content at all, neither new nor from the
    // last refresh.
    Option<ParsedFeed> updateFeed(const QString& url, ActionProgress* progress, DownloadSession* session) const;
    Option<ParsedFeed> getExistingFeedData(const QString& url) const;

private:
    // The feeds of the last refresh by URL; memory only.
    QMap<QString, ParsedFeed> m_feeds;
    SettingsManager* m_settingsManager;
    ProgressManager* m_progressManager;
    const SignatureManager* m_signatureManager;
    const QList<QString> m_urls;
    const ApplicationFeedDownloader::AvailabilityCheck m_availabilityCheck;
};
