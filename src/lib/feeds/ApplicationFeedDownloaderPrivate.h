#pragma once

#include "feeds/ApplicationFeedDownloader.h"
#include "feeds/KnownFeedEntries.h"
#include "feeds/ParsedFeed.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class ActionProgress;
class DownloadSession;
struct DownloadResult;

class ApplicationFeedDownloaderPrivate {
public:
    // Bodies above this size are refused: a feed is never that large, and the
    // whole body is held in memory.
    static constexpr qint64 FEED_SIZE_LIMIT = 1048576;

    ApplicationFeedDownloaderPrivate(const SignatureManager* signatureManager, const QList<QString>& urls, SettingsManager* settingsManager,
        ProgressManager* progressManager, const ApplicationFeedDownloader::AvailabilityCheck& availabilityCheck);

    ApplicationFeedDownloader::FeedLists updateFeeds(bool indeterminate, const QList<RemoteFeedItem>& known);
    // No value when the URL has no content at all, neither new nor from the
    // last refresh. A URL that could not be fetched anew notes why.
    std::optional<ParsedFeed> updateFeed(
        const QString& url, ActionProgress* progress, DownloadSession* session, const QList<RemoteFeedItem>& known);
    std::optional<ParsedFeed> getExistingFeedData(const QString& url) const;
    QString lastProblem() const { return m_problem; }
    void setOptionalFeeds(const QStringList& urls) { m_optionalUrls = urls; }

private:
    // Notes the problem of a feed: the first of a feed that is not optional
    // wins over any of an optional one.
    void noteProblem(const QString& url, const QString& problem);
    // Why a document fetched whole cannot be used, for the user; empty when
    // it can.
    static QString problemWithDocument(const DownloadResult& download, const QByteArray& bytes);

    // Why the last refresh could not fetch every feed anew, for the user;
    // empty when each one came.
    QString m_problem;
    bool m_problemOfRequiredFeed = false;
    QStringList m_optionalUrls;
    // The feeds of the last refresh by URL; memory only.
    QMap<QString, ParsedFeed> m_feeds;
    // The entries of the document each of m_feeds came from, by their bytes,
    // so that the next document of the URL is parsed only where it differs.
    QMap<QString, KnownFeedEntries> m_knownEntries;
    SettingsManager* m_settingsManager;
    ProgressManager* m_progressManager;
    const SignatureManager* m_signatureManager;
    const QList<QString> m_urls;
    const ApplicationFeedDownloader::AvailabilityCheck m_availabilityCheck;
};
