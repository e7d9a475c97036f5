#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "inventory/LocalChannel.h"
#include "inventory/LocalFeedItem.h"
#include "inventory/LocalFeedItemsProvider.h"
#include "inventory/LocalFeedRescanner.h"
#include "packages/PatchResultRecorder.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

class ActionProgress;
class ApplicationHandler;
class ApplicationPendingActions;
class ApplicationRunAction;
class ChannelSettingsManager;
class DetectedApplicationsFeed;
class InstallItem;
class LocalApplicationsFeed;
class SettingsManager;

// The registry of builds on disk: what the program installed and what it
// detected elsewhere, each a sorted snapshot that any thread may copy and that
// only updateLocalFeed replaces. It also hands out channels for new installs
// and is the door through which every action on installed tools runs. The
// actions never rescan; their callers call updateLocalFeed when they end.
class LocalApplications : public QObject, public LocalFeedItemsProvider, public LocalFeedRescanner {
    Q_OBJECT
public:
    static constexpr int MAX_CHANNELS = 100;

    // The pending actions tell which channels a running action is using; null
    // only where no action can run (tools that only read the registry).
    LocalApplications(LocalApplicationsFeed* feed, DetectedApplicationsFeed* detectedFeed, SettingsManager* settings,
        ChannelSettingsManager* channelSettings, PatchResultRecorder* statistics, ApplicationPendingActions* pendingActions,
        QObject* parent = nullptr);

    QList<LocalFeedItem> getLocalDetectedFeed() const override;
    QList<LocalFeedItem> getLocalInstalledFeed() const override;
    // Both snapshots as feed entries, newest first.
    QList<RemoteFeedItem> getLocalFeed() const;

    // Rescans the disk on the calling thread and emits onLocalFeedUpdated when
    // either snapshot changed or a scan failed.
    void updateLocalFeed() override;

    // The lowest free "ch-N" of the entry's application type, with any
    // leftovers of an earlier channel of that id wiped. Never hands out, and
    // never wipes, a channel that holds an installed build (even one the
    // snapshot does not show yet), that a running action holds or that was
    // handed out and not yet released. The caller releases the channel once
    // its action has claimed it or has given it up.
    Result<LocalChannel> allocNewChannel(const RemoteFeedItem& entry);
    // Ends the reservation of a channel that allocNewChannel handed out.
    void releaseChannel(const LocalChannel& channel);
    // Removes a channel directory that holds anything.
    Result<void> cleanupOldChannel(const LocalChannel& channel);

    // The installed build as read back from its marker.
    Result<LocalFeedItem> install(const InstallItem& item, ActionProgress* progress, const QList<ApplicationHandler*>& handlers);
    // The whole channel of an installed build, or a tool installed elsewhere.
    Result<void> uninstall(const LocalFeedItem& item, ActionProgress* progress);
    Result<void> removeBuild(const LocalFeedItem& item, ActionProgress* progress, const std::function<void()>& callback);
    // Removes the builds except those whose install directory is kept.
    Result<void> cleanUp(const QList<LocalFeedItem>& items, ActionProgress* progress, const QList<QString>& keepDirectories,
        const std::function<void(const LocalFeedItem&)>& callback);
    // A launch that has not started yet; the caller starts and deletes it.
    ApplicationRunAction* run(const LocalFeedItem& item);
    // Whether tools may be installed into the install location and started
    // from it now: only the user can change what it holds (FolderTrust).
    Result<void> checkInstallLocation() const;

signals:
    void onLocalFeedUpdated();

private:
    using Snapshot = QSharedPointer<const QList<LocalFeedItem>>;

    static QList<LocalFeedItem> read(QReadWriteLock& lock, const Snapshot& snapshot);
    // Publishes items when they differ from the snapshot; true when published.
    static bool publishIfChanged(QReadWriteLock& lock, Snapshot& snapshot, QList<LocalFeedItem> items);
    static void clear(QReadWriteLock& lock, Snapshot& snapshot);

    QMutex& allocationMutexFor(const QString& applicationType);
    bool holdsInstalledBuild(const LocalChannel& channel) const;
    bool isHeldByAction(const LocalChannel& channel, const RemoteFeedItem& entry) const;

    LocalApplicationsFeed* const m_feed;
    DetectedApplicationsFeed* const m_detectedFeed;
    SettingsManager* const m_settings;
    ChannelSettingsManager* const m_channelSettings;
    PatchResultRecorder* const m_statistics;
    ApplicationPendingActions* const m_pendingActions;

    mutable QReadWriteLock m_installedLock;
    Snapshot m_installed;
    mutable QReadWriteLock m_detectedLock;
    Snapshot m_detected;

    static QString reservationKey(const LocalChannel& channel);
    bool isReserved(const LocalChannel& channel) const;

    mutable QMutex m_reservationsGuard;
    QSet<QString> m_reservations;

    QMutex m_allocationMutexesGuard;
    QHash<QString, std::shared_ptr<QMutex>> m_allocationMutexes;
};
