/*
 * Passes each call on to a private object that holds the refresh state and does the downloading,
 * so the public header shows none of it.
 */
#include "feeds/ApplicationFeedDownloader.h"

#include "feeds/ApplicationFeedDownloaderPrivate.h"

ApplicationFeedDownloader::ApplicationFeedDownloader(const SignatureManager* signatureManager, const QList<QString>& urls,
    SettingsManager* settingsManager, ProgressManager* progressManager, const AvailabilityCheck& availabilityCheck)
    : m_d(new ApplicationFeedDownloaderPrivate(signatureManager, urls, settingsManager, progressManager, availabilityCheck))
{
}

// The private class is complete here through its header, as delete needs; copying is disabled, so
// m_d has a single owner.
ApplicationFeedDownloader::~ApplicationFeedDownloader() { delete m_d; }

ApplicationFeedDownloader::FeedLists ApplicationFeedDownloader::updateFeeds(bool indeterminate, const QList<RemoteFeedItem>& known)
{
    return m_d->updateFeeds(indeterminate, known);
}

QString ApplicationFeedDownloader::lastProblem() const { return m_d->lastProblem(); }

void ApplicationFeedDownloader::setOptionalFeeds(const QStringList& urls) { m_d->setOptionalFeeds(urls); }
