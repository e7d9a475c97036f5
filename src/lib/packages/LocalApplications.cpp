/*
 * Keeps two sorted lists of builds, installed and detected, and hands out channel folders for new
 * installs. updateLocalFeed() scans both sources and swaps in a new list when it differs, while
 * readers copy the current one under its read lock. allocNewChannel() checks the installed list,
 * the reservations, the disk and the running actions, then wipes the folder and reserves it until
 * releaseChannel(). It holds the mutex of the application type throughout, and takes the other
 * locks briefly inside it.
 */
#include "packages/LocalApplications.h"

#include "foundation/FileUtils.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsFeedLoader.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/InstallItem.h"
#include "packages/InstallLeftovers.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

#include <algorithm>

LocalApplications::LocalApplications(LocalApplicationsFeed* feed, DetectedApplicationsFeed* detectedFeed, SettingsManager* settings,
    ChannelSettingsManager* channelSettings, PatchResultRecorder* statistics, ApplicationPendingActions* pendingActions, QObject* parent)
    : QObject(parent)
    , m_feed(feed)
    , m_detectedFeed(detectedFeed)
    , m_settings(settings)
    , m_channelSettings(channelSettings)
    , m_statistics(statistics)
    , m_pendingActions(pendingActions)
{
    // Before anything installs into the tree again, and only where no one
    // but the user can change it.
    if (m_feed && checkInstallLocation().ok) {
        const InstallLeftovers::Outcome leftovers = InstallLeftovers::removeUnder(m_feed->getApplicationsDir());
        // A failed cleanup is only reported; the registry starts all the same.
        if (!leftovers.failures.isEmpty())
            qCritical().noquote() << "What interrupted operations left in the install tree stays:"
                                  << leftovers.failures.join(QStringLiteral("; "));
    }
}

// The copy is made while the lock is held, so the pointer cannot be swapped in the middle of it. A
// null snapshot, as before the first scan or after a failed one, reads as an empty list.
QList<LocalFeedItem> LocalApplications::read(QReadWriteLock& lock, const Snapshot& snapshot)
{
    QReadLocker locker(&lock);
    return snapshot ? *snapshot : QList<LocalFeedItem>();
}

QList<LocalFeedItem> LocalApplications::getLocalDetectedFeed() const { return read(m_detectedLock, m_detected); }

QList<LocalFeedItem> LocalApplications::getLocalInstalledFeed() const { return read(m_installedLock, m_installed); }

QList<RemoteFeedItem> LocalApplications::getLocalFeed() const
{
    QList<RemoteFeedItem> entries;
    for (const LocalFeedItem& item : getLocalInstalledFeed() + getLocalDetectedFeed())
        entries.append(item.getFeedItem());
    std::sort(entries.begin(), entries.end(), RemoteFeedItem::compareByVersion);
    return entries;
}

bool LocalApplications::publishIfChanged(QReadWriteLock& lock, Snapshot& snapshot, QList<LocalFeedItem> items)
{
    // Sorted before it is compared, so that different versions found in another order are no
    // change. A first scan that finds nothing equals the null snapshot and publishes nothing.
    std::sort(items.begin(), items.end(), LocalFeedItem::compareByVersion);
    // Publishing only real changes keeps repeated rescans from rebuilding the model.
    if (read(lock, snapshot) == items)
        return false;
    // The new list is built before the write lock is taken, which then covers just a pointer swap.
    Snapshot previous(new QList<LocalFeedItem>(std::move(items)));
    {
        QWriteLocker locker(&lock);
        snapshot.swap(previous);
    }
    // The old list, when this was its last reference, is freed here, outside the lock.
    return true;
}

void LocalApplications::clear(QReadWriteLock& lock, Snapshot& snapshot)
{
    // Declared before the locker and so destroyed after it: the old list is not freed while
    // readers wait.
    Snapshot previous;
    QWriteLocker locker(&lock);
    snapshot.swap(previous);
}

// The two scans stand alone: when one fails, the other's list is still published. One signal at
// the end covers both.
void LocalApplications::updateLocalFeed()
{
    qDebug() << "Started fetching applications feeds: local";
    bool changed = false;

    const Result<QList<LocalFeedItem>> installed = m_feed->fetchLocalItems();
    if (installed.ok) {
        changed = publishIfChanged(m_installedLock, m_installed, installed.value);
    } else {
        // After a failed scan the list is emptied, as its builds can no longer be vouched for.
        // That counts as a change even if it was empty already, so listeners are told.
        clear(m_installedLock, m_installed);
        qCritical().noquote() << "Failed to scan local applications. " + installed.error;
        changed = true;
    }

    const Result<QList<LocalFeedItem>> detected = m_detectedFeed->detectedItems();
    if (detected.ok) {
        // A build of the program's own tree found through a desktop entry is listed once, as installed.
        QList<LocalFeedItem> elsewhere;
        for (const LocalFeedItem& item : detected.value) {
            if (!QFileInfo::exists(item.getFeedItemFile()))
                elsewhere.append(item);
        }
        // The call stands before the || on purpose: the other way round, a change in the installed
        // list would skip publishing the detected one.
        changed = publishIfChanged(m_detectedLock, m_detected, elsewhere) || changed;
    } else {
        clear(m_detectedLock, m_detected);
        qCritical().noquote() << "Failed to detect non-local applications. " + detected.error;
        changed = true;
    }

    if (!changed) {
        qDebug() << "Local feed wasn't changed after update";
        return;
    }
    qInfo() << "Local feed is different after an update, sending updated signal";
    // No lock of this class is held here, so a slot called directly can read both lists.
    emit onLocalFeedUpdated();
}

// The guard covers the lookup alone, not the caller's use of the mutex. Each mutex sits behind a
// shared pointer, so the returned reference stays valid when the hash grows and moves its entries.
QMutex& LocalApplications::allocationMutexFor(const QString& applicationType)
{
    QMutexLocker locker(&m_allocationMutexesGuard);
    std::shared_ptr<QMutex>& mutex = m_allocationMutexes[applicationType];
    if (!mutex)
        mutex = std::make_shared<QMutex>();
    return *mutex;
}

// Asks the disk and stops at the first folder that loads as a build. A channel directory that does
// not exist lists nothing and gives false.
bool LocalApplications::holdsInstalledBuild(const LocalChannel& channel) const
{
    const LocalApplicationsFeedLoader loader(m_feed->getInstallRoot());
    const QDir directory(channel.getChannelDirectory());
    for (const QString& build : directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (loader.loadFeedItem(channel.getChannelId(), directory.absoluteFilePath(build)).has_value())
            return true;
    }
    return false;
}

bool LocalApplications::isHeldByAction(const LocalChannel& channel, const RemoteFeedItem& entry) const
{
    if (!m_pendingActions)
        return false;
    // An install into the channel, or an action on the build already there.
    const QString installKey = ApplicationPendingActions::installKey(InstallItem(channel, entry, std::nullopt));
    // The key of an action on a build is made from a local item, so one is put together from the
    // entry, with the channel directory given for both paths.
    const LocalFeedItem installed = LocalFeedItem::localApplication(
        entry.toJson(false), channel.getChannelDirectory(), channel.getChannelDirectory(), channel.getChannelId());
    return m_pendingActions->getPendingProgress(installKey).has_value()
        || m_pendingActions->getPendingProgress(ApplicationPendingActions::localKey(installed)).has_value();
}

// Tries ch-0, ch-1 and so on until one is free. With ch-0 in the installed list and ch-1 reserved,
// 0 is skipped at once, 1 is skipped after the reservation check, and ch-2 is wiped, reserved and
// returned.
Result<LocalChannel> LocalApplications::allocNewChannel(const RemoteFeedItem& entry)
{
    // A leftover channel is cleaned before the install: nothing is touched
    // in a location others control.
    const Result<void> trusted = checkInstallLocation();
    if (!trusted.ok)
        return errorResult(trusted.error);
    const QString type = entry.getApplicationType();
    // One allocation per type at a time: two installs of one tool never get the same leftover wiped under them.
    QMutexLocker locker(&allocationMutexFor(type));

    QSet<QString> used;
    for (const LocalFeedItem& item : getLocalInstalledFeed()) {
        if (item.getApplicationType() == type)
            used.insert(item.getChannelId());
    }

    for (int n = 0; n < MAX_CHANNELS; ++n) {
        const QString id = QStringLiteral("ch-") + QString::number(n);
        if (used.contains(id))
            continue;
        const Result<QString> directory = m_feed->getCheckedChannelDir(type, id);
        // A directory that fails its check ends the search, unlike a folder that cannot be wiped,
        // after which the next number is tried.
        if (!directory.ok)
            return errorResult(directory.error);
        const LocalChannel channel(false, directory.value, type, id);
        // The snapshot lags behind the disk until the next rescan: the disk and the running actions decide.
        if (isReserved(channel) || holdsInstalledBuild(channel) || isHeldByAction(channel, entry)) {
            used.insert(id);
            continue;
        }
        if (cleanupOldChannel(channel).ok) {
            // Reserved while the type's mutex is still held, so the next allocation of this type
            // sees it even though nothing is on disk yet.
            QMutexLocker reservations(&m_reservationsGuard);
            m_reservations.insert(reservationKey(channel));
            return valueResult(channel);
        }
    }

    // Reached when each id from ch-0 to ch-99 was taken or could not be wiped.
    qCritical().nospace() << "Failed to alloc channel for " << entry.toDebugString() << ". Channels " << used;
    return errorResult("Failed to allocate free channel");
}

// The type is part of the key because ids repeat between types: "a$$ch-0" and "b$$ch-0" are
// separate reservations.
QString LocalApplications::reservationKey(const LocalChannel& channel)
{
    return channel.getApplicationType() + QStringLiteral("$$") + channel.getChannelId();
}

bool LocalApplications::isReserved(const LocalChannel& channel) const
{
    QMutexLocker locker(&m_reservationsGuard);
    return m_reservations.contains(reservationKey(channel));
}

// Releasing a channel that is not reserved changes nothing. From here on only a build on disk, the
// installed list or a pending action keeps the channel from being handed out and wiped, so one of
// them must hold it first if it is in use.
void LocalApplications::releaseChannel(const LocalChannel& channel)
{
    QMutexLocker locker(&m_reservationsGuard);
    m_reservations.remove(reservationKey(channel));
}

Result<void> LocalApplications::cleanupOldChannel(const LocalChannel& channel)
{
    // A link in the channel's place goes by itself: what it points to is not
    // the install tree's to wipe.
    const QFileInfo link(channel.getChannelDirectory());
    if (link.isSymLink())
        return removeDirectoryRecursive(link.absoluteFilePath());
    const QDir directory(channel.getChannelDirectory());
    // Nothing to remove is a success. Hidden and System entries are asked for so that a folder
    // with only dot files or broken links in it does not pass for empty.
    if (!directory.exists() || directory.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return valueResult();
    // The channel itself is no link by now, so this resolves links in the folders above it. The
    // path must exist, as checked above, or the canonical one would be empty.
    return removeDirectoryRecursive(QFileInfo(directory.path()).canonicalFilePath());
}
