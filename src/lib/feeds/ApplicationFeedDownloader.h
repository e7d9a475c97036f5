#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "foundation/Result.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class ApplicationFeedDownloaderPrivate;
class ProgressManager;
class SettingsManager;
class SignatureManager;

// Fetches the program's feeds and every feed they include, one URL at a time
// with conditional requests, and returns the entries and patches of the whole
// set. Whatever goes wrong with one URL, it keeps the content that URL had
// after the previous refresh. Not thread-safe: the owner runs one refresh at a
// time, on a worker thread (every download blocks the calling thread).
class ApplicationFeedDownloader {
public:
    // Success lets the downloader contact the server of a URL in this refresh;
    // a failure carries the reason for the log.
    using AvailabilityCheck = std::function<Result<void>(const QString& url)>;
    using FeedLists = QPair<QList<RemoteFeedItem>, QList<RemotePatchItem>>;

    ApplicationFeedDownloader(const SignatureManager* signatureManager, const QList<QString>& urls, SettingsManager* settingsManager,
        ProgressManager* progressManager, const AvailabilityCheck& availabilityCheck);
    ~ApplicationFeedDownloader();

    ApplicationFeedDownloader(const ApplicationFeedDownloader&) = delete;
    ApplicationFeedDownloader& operator=(const ApplicationFeedDownloader&) = delete;

    // indeterminate: the refresh shows an INDETERMINATE progress, else an
    // INFERIOR one. The lists follow the ascending order of the feed URLs.
    // A feed that came anew keeps the entries it shares with its content of
    // the last refresh, or, for its first content, with `known` (the entries
    // the caller holds), so that what was made from them is not made again.
    FeedLists updateFeeds(bool indeterminate, const QList<RemoteFeedItem>& known = {});
    // Why the last refresh could not fetch some feed anew (its older content,
    // if any, was kept), as a clause for the user ("the server answered 503
    // Service Unavailable"); empty when every feed came. A problem of a feed
    // that is not optional comes first.
    QString lastProblem() const;
    // Feeds a server may not publish: one that answers that it has no such
    // document (404, 410) is absent, which is no problem.
    void setOptionalFeeds(const QStringList& urls);

private:
    ApplicationFeedDownloaderPrivate* m_d;
};
