#include "feeds/RemoteApplications.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "foundation/Build.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"

#include <QDebug>
#include <QFile>
#include <QHostInfo>
#include <QMutexLocker>
#include <QReadLocker>
#include <QUrl>
#include <QWriteLocker>

const QString RemoteApplications::INTERNAL_FEED_PATH = QStringLiteral("/feeds/v1/internal-feed.feed.xz.signed");
const QString RemoteApplications::PUBLIC_FEED_PATH = QStringLiteral("/ambrel/feeds/v1/public-feed.feed.xz.signed?uuid=%1&build=Ambrel-%2");
const QString RemoteApplications::THIRDPARTY_FEED_PATH = QStringLiteral("/ambrel/feeds/v1/thirdparty-feed.feed.xz.signed");
const QString RemoteApplications::BUILT_IN_FEED = QStringLiteral(":/release.feed.xz.signed");

namespace {

// The host of url without scheme, path and port: the resolver knows nothing
// of ports, and a configured "host:port" server must still be looked up.
QString hostOf(const QString& url)
{
    QString rest = url;
    rest.remove(QStringLiteral("http://"));
    rest.remove(QStringLiteral("https://"));
    const QString authority = rest.split(QLatin1Char('/')).first();
    if (authority.startsWith(QLatin1Char('['))) {
        const int end = authority.indexOf(QLatin1Char(']'));
        return end < 0 ? authority : authority.mid(1, end - 1);
    }
    return authority.section(QLatin1Char(':'), 0, 0);
}

// A copy of the stored list; a null snapshot reads as the empty list.
template <typename T> QList<T> readSnapshot(QReadWriteLock& lock, const QSharedPointer<const QList<T>>& snapshot)
{
    QReadLocker read(&lock);
    return snapshot.isNull() ? QList<T>() : *snapshot;
}

// A stored list is never changed: a new one replaces it whole. The one it
// replaces is let go of outside the lock, so that no reader waits while a
// whole feed's entries are freed.
template <typename T> void storeSnapshot(QReadWriteLock& lock, QSharedPointer<const QList<T>>& snapshot, const QList<T>& list)
{
    QSharedPointer<const QList<T>> replacement(new QList<T>(list));
    QWriteLocker write(&lock);
    snapshot.swap(replacement);
}

// Compares on a copy, outside the lock, so readers never wait for it. The same
// elements in another order count as a change.
template <typename T> bool storeIfChanged(QReadWriteLock& lock, QSharedPointer<const QList<T>>& snapshot, const QList<T>& list)
{
    if (readSnapshot(lock, snapshot) == list)
        return false;
    storeSnapshot(lock, snapshot, list);
    return true;
}

} // namespace

RemoteApplications::RemoteApplications(const SignatureManager* signatureManager, const QString& userId, ProgressManager* progressManager,
    SettingsManager* settingsManager, QObject* parent)
    : QObject(parent)
    , m_signatureManager(signatureManager)
    , m_progressManager(progressManager)
    , m_feedUrls(feedUrls(PublisherServices(settingsManager->getSettings()), userId))
    , m_downloader(signatureManager, m_feedUrls, settingsManager, progressManager,
          [internalFeedUrl = m_feedUrls.first()](const QString& url) { return checkAvailablity(url, internalFeedUrl); })
{
    // A server may publish the public feed alone: the internal feed is
    // fetched only where its server is known, and a third party's tools
    // need not be offered.
    m_downloader.setOptionalFeeds({ m_feedUrls.at(0), m_feedUrls.at(2) });
}

QStringList RemoteApplications::feedUrls(const PublisherServices& services, const QString& userId)
{
    // The user id is percent-encoded so that it cannot add to or end the
    // query; a well-formed id (a UUID) is unchanged by it. Both markers are
    // replaced in one pass, so a marker inside the id stays text.
    const QString encodedUserId = QString::fromLatin1(QUrl::toPercentEncoding(userId));
    return {
        services.internalFeedServer() + INTERNAL_FEED_PATH,
        services.downloadServer() + PUBLIC_FEED_PATH.arg(encodedUserId, Build::Version),
        services.downloadServer() + THIRDPARTY_FEED_PATH,
    };
}

Result<void> RemoteApplications::checkAvailablity(const QString& url, const QString& internalFeedUrl)
{
    if (url != internalFeedUrl)
        return valueResult();
    const QString host = hostOf(url);
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() == QHostInfo::NoError)
        return valueResult();
    if (info.error() == QHostInfo::HostNotFound)
        return errorResult(info.errorString() + QLatin1Char(' ') + host + QStringLiteral(", skipping ") + url);
    return errorResult(info.errorString() + QLatin1Char(' ') + host + QStringLiteral(" most probably offline"));
}

QList<RemoteFeedItem> RemoteApplications::getRemoteFeed() { return readSnapshot(m_itemsLock, m_items); }

QList<RemotePatchItem> RemoteApplications::getRemotePatches() { return readSnapshot(m_patchesLock, m_patches); }

Result<bool> RemoteApplications::updateRemoteFeed(bool indeterminate)
{
    bool changed = false;
    {
        QMutexLocker update(&m_updateMutex);
        qDebug() << "Started fetching applications feeds: remote";
        const ApplicationFeedDownloader::FeedLists lists = m_downloader.updateFeeds(indeterminate, getRemoteFeed());
        {
            QMutexLocker problem(&m_problemLock);
            m_lastFetchProblem = m_downloader.lastProblem();
        }
        if (lists.first.isEmpty() && lists.second.isEmpty()) {
            qWarning() << "Feed update return en empty result, not updating current feed items";
            return errorResult("Failed to download feed");
        }
        qInfo() << "Feed update finished, found:" << lists.first.size() << "items, " << lists.second.size() << "patches";

        changed = storeChangedLists(lists.first, lists.second);
    }
    if (changed)
        emit onRemoteFeedUpdated();
    return valueResult(changed);
}

QString RemoteApplications::lastFetchProblem() const
{
    QMutexLocker problem(&m_problemLock);
    return m_lastFetchProblem;
}

bool RemoteApplications::storeFeedLists(const QList<RemoteFeedItem>& items, const QList<RemotePatchItem>& patches)
{
    QMutexLocker update(&m_updateMutex);
    return storeChangedLists(items, patches);
}

bool RemoteApplications::storeChangedLists(const QList<RemoteFeedItem>& items, const QList<RemotePatchItem>& patches)
{
    // Both lists are compared, whatever the first one gave. Entries kept
    // from the current list compare at once; of a changed list only the
    // entries up to the first difference are compared.
    const bool itemsChanged = storeIfChanged(m_itemsLock, m_items, RemoteFeedItem::reuseKnown(items, getRemoteFeed()));
    const bool patchesChanged = storeIfChanged(m_patchesLock, m_patches, patches);
    return itemsChanged || patchesChanged;
}

void RemoteApplications::setFeedItems(const QList<RemoteFeedItem>& items)
{
    QMutexLocker update(&m_updateMutex);
    storeSnapshot(m_itemsLock, m_items, items);
}

void RemoteApplications::setPatchItems(const QList<RemotePatchItem>& patches)
{
    QMutexLocker update(&m_updateMutex);
    storeSnapshot(m_patchesLock, m_patches, patches);
}

void RemoteApplications::preloadFeedFromResources()
{
    qDebug() << "Preloading Release feed from resources";
    QFile file(BUILT_IN_FEED);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "Failed to read built-in feed from" << BUILT_IN_FEED;
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    const Result<ParsedApplicationFeedJSON> parsed = ApplicationFeedJSONLoader(m_signatureManager).parse(BUILT_IN_FEED, bytes);
    if (!parsed.ok) {
        qCritical() << "Unable to parse built-in feed" << parsed.error;
        return;
    }
    storeSnapshot(m_itemsLock, m_items, parsed.value.items);
    emit onEmbeddedFeedLoaded();
    emit onRemoteFeedUpdated();
}
