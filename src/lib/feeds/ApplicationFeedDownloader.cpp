#include "feeds/ApplicationFeedDownloader.h"

#include "feeds/ApplicationFeedDownloaderPrivate.h"

ApplicationFeedDownloader::ApplicationFeedDownloader(const SignatureManager* signatureManager, const QList<QString>& urls,
    SettingsManager* settingsManager, ProgressManager* progressManager, const AvailabilityCheck& availabilityCheck)
    : d(new ApplicationFeedDownloaderPrivate(signatureManager, urls, settingsManager, progressManager, availabilityCheck))
{
}

ApplicationFeedDownloader::~ApplicationFeedDownloader() { delete d; }

ApplicationFeedDownloader::FeedLists ApplicationFeedDownloader::updateFeeds(bool indeterminate) { return d->updateFeeds(indeterminate); }

QString ApplicationFeedDownloader::lastProblem() const { return d->lastProblem(); }
