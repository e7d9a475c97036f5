#pragma once

#include "feeds/ApplicationFeedDownloader.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "foundation/Result.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class ProgressManager;
class PublisherServices;
class SettingsManager;
class SignatureManager;

// The program's current view of what the publisher offers: the feed entries
// and the patches, each a snapshot that any thread may copy at any time and
// that a refresh replaces whole. Refreshes run one at a time on workers; a
// refresh that changes either list is announced once by onRemoteFeedUpdated.
class RemoteApplications : public QObject, public RemoteApplicationsAccess {
    Q_OBJECT
public:
    static const QString INTERNAL_FEED_PATH;
    static const QString PUBLIC_FEED_PATH;
    static const QString THIRDPARTY_FEED_PATH;
    static const QString BUILT_IN_FEED;

    // userId: this machine's user id, sent with the public feed request.
    RemoteApplications(const SignatureManager* signatureManager, const QString& userId, ProgressManager* progressManager,
        SettingsManager* settingsManager, QObject* parent);

    // The internal, public and thirdparty feed URLs, in this order.
    static QStringList feedUrls(const PublisherServices& services, const QString& userId);
    // Lets the downloader contact url unless it is the internal feed and the
    // internal feed server's name does not resolve (outside the publisher's
    // network). Blocks on the system resolver.
    static Result<void> checkAvailablity(const QString& url, const QString& internalFeedUrl);

    QList<RemoteFeedItem> getRemoteFeed() override;
    // Downloads every feed and replaces the lists that changed. Fails with
    // "Failed to download feed" when no feed yielded anything; on success the
    // value tells whether either list changed.
    virtual Result<bool> updateRemoteFeed(bool indeterminate);
    // Why the last refresh could not fetch every feed anew, as a clause for
    // the user; empty when every feed came. A refresh may succeed all the
    // same, with the older content of the feeds that failed.
    virtual QString lastFetchProblem() const;
    QList<RemotePatchItem> getRemotePatches();
    // What a refresh does with the lists it brought: each list replaces the
    // current one when the two differ (the same entries in another order
    // count as a change), entries equal to current ones kept as those, with
    // all that was made from them. True when either list changed; announces
    // nothing.
    bool storeFeedLists(const QList<RemoteFeedItem>& items, const QList<RemotePatchItem>& patches);
    void setFeedItems(const QList<RemoteFeedItem>& items);
    void setPatchItems(const QList<RemotePatchItem>& patches);
    // Fills the entries from the copy of the release feed built into the program.
    void preloadFeedFromResources();

signals:
    void onRemoteFeedUpdated();
    void onEmbeddedFeedLoaded();

private:
    // storeFeedLists under the update mutex.
    bool storeChangedLists(const QList<RemoteFeedItem>& items, const QList<RemotePatchItem>& patches);

    const SignatureManager* m_signatureManager;
    ProgressManager* m_progressManager;
    const QStringList m_feedUrls;
    ApplicationFeedDownloader m_downloader;
    QReadWriteLock m_itemsLock;
    QSharedPointer<const QList<RemoteFeedItem>> m_items;
    QReadWriteLock m_patchesLock;
    QSharedPointer<const QList<RemotePatchItem>> m_patches;
    QMutex m_updateMutex;
    mutable QMutex m_problemLock;
    QString m_lastFetchProblem;
};
