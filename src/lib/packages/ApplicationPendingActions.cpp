/*
 * Keeps track of which tasks are running so that the same work is not started twice, and lets one
 * caller wait for all of them to end and block new ones. A task claims a text key through a
 * subscribe call, and the claim lasts until its progress object is destroyed. The pending map and
 * the global lock flag share one mutex, and a wait condition signals each release. Releases are
 * queued to this object's thread, which must therefore keep handling events and never wait here
 * itself.
 */
#include "packages/ApplicationPendingActions.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/ProgressManager.h"
#include "inventory/LocalFeedItem.h"
#include "packages/InstallItem.h"

#include <QDebug>
#include <QMutexLocker>

// These two keys live in the same map as the item keys; they cannot clash, as those begin with
// "local-", "remote-" or "install-".
const QString ApplicationPendingActions::UPDATE_ALL = QStringLiteral("__UPDATE_ALL");
const QString ApplicationPendingActions::PURGE = QStringLiteral("__PURGE");

namespace {

// Type "app" in channel "ch" gives "app$$ch", so one type may be busy in two channels at once.
QString key(const QString& applicationType, const QString& channelId) { return applicationType + QStringLiteral("$$") + channelId; }

} // namespace

ApplicationPendingActions::ApplicationPendingActions(ProgressManager* progressManager, QObject* parent)
    : QObject(parent)
    , m_progressManager(progressManager)
{
}

QString ApplicationPendingActions::localKey(const LocalFeedItem& item)
{
    return QStringLiteral("local-") + key(item.getApplicationType(), item.getChannelId());
}

// The channel is not part of this key, so a type has at most one pending remote task across all
// channels.
QString ApplicationPendingActions::remoteKey(const RemoteFeedItem& item) { return QStringLiteral("remote-") + item.getApplicationType(); }

QString ApplicationPendingActions::installKey(const InstallItem& item)
{
    return QStringLiteral("install-") + key(item.getRemoteItem().getApplicationType(), item.getChannel().getChannelId());
}

// Claims the key for the progress, or returns an empty optional when the key is taken or the
// global lock is held. On refusal the progress is neither watched nor deleted, so its later
// destruction cannot release another task's claim.
std::optional<ActionProgress*> ApplicationPendingActions::startTask(const QString& key, ActionProgress* progress)
{
    const PendingActionState state(progress->id(), progress->getTaskName(), progress->isCancelable());
    {
        // Both checks and the insertion happen under one lock, so two threads cannot claim the
        // same key and no task slips in past the global lock.
        QMutexLocker locker(&m_mutex);
        if (m_globalLock) {
            qWarning() << "Global lock is held. No start is allowed to start";
            return std::nullopt;
        }
        if (m_pending.contains(key)) {
            qInfo().noquote() << "startTask collision for key " + key;
            return std::nullopt;
        }
        m_pending.insert(key, state);
    }
    // Emitted after the mutex is released, because a directly connected slot may ask
    // isUnderProgress, which takes the same mutex.
    emit onPendingProgressChanged(QPrivateSignal());
    // The progress may die on any thread; the release always runs here, so that
    // waiters are woken by the one thread that never waits.
    connect(
        progress, &QObject::destroyed, this, [this, key]() { releaseKey(key); }, Qt::QueuedConnection);
    return progress;
}

void ApplicationPendingActions::releaseKey(const QString& key)
{
    {
        QMutexLocker locker(&m_mutex);
        m_pending.remove(key);
        m_released.wakeAll();
    }
    emit onPendingProgressChanged(QPrivateSignal());
}

void ApplicationPendingActions::releaseGlobalLock()
{
    QMutexLocker locker(&m_mutex);
    m_globalLock = false;
    m_released.wakeAll();
}

// Unlike the other overloads, this one creates the progress itself, so it must also dispose of it
// when the claim is refused.
std::optional<ActionProgress*> ApplicationPendingActions::subscribe(
    const LocalFeedItem& item, const QString& taskName, ActionProgress::ProgressType type, bool cancelable)
{
    qDebug() << "PendingActions start" << taskName << "for" << item.getInstallDir();
    ActionProgress* progress = m_progressManager->createProgress(taskName, type, cancelable);
    const std::optional<ActionProgress*> claimed = startTask(localKey(item), progress);
    if (!claimed.has_value())
        progress->deleteLater();
    return claimed;
}

std::optional<ActionProgress*> ApplicationPendingActions::subscribe(const LocalFeedItem& item, ActionProgress* progress)
{
    return startTask(localKey(item), progress);
}

std::optional<ActionProgress*> ApplicationPendingActions::subscribe(const RemoteFeedItem& item, ActionProgress* progress)
{
    return startTask(remoteKey(item), progress);
}

std::optional<ActionProgress*> ApplicationPendingActions::subscribe(const InstallItem& item, ActionProgress* progress)
{
    return startTask(installKey(item), progress);
}

std::optional<ActionProgress*> ApplicationPendingActions::subscribeUpdateAll(ActionProgress* progress)
{
    return startTask(UPDATE_ALL, progress);
}

std::optional<ActionProgress*> ApplicationPendingActions::subscribePurgeOld(ActionProgress* progress) { return startTask(PURGE, progress); }

std::optional<PendingActionState> ApplicationPendingActions::getPendingProgress(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_pending.constFind(key);
    if (found == m_pending.constEnd())
        return std::nullopt;
    // The state is copied out while the mutex is held, so the result stays valid after the task
    // ends.
    return found.value();
}

std::optional<PendingActionState> ApplicationPendingActions::isUnderProgress(const LocalFeedItem& item) const
{
    return getPendingProgress(localKey(item));
}

std::optional<PendingActionState> ApplicationPendingActions::isUnderProgress(const RemoteFeedItem& item) const
{
    return getPendingProgress(remoteKey(item));
}

std::optional<PendingActionState> ApplicationPendingActions::isUnderUpdateAllProgress() const { return getPendingProgress(UPDATE_ALL); }

std::optional<PendingActionState> ApplicationPendingActions::isUnderPugreOldVersionsProgress() const { return getPendingProgress(PURGE); }

// Blocks until no task is pending, then bars new ones until the returned token is destroyed; the
// caller owns the token and must delete it. Calling this on this object's own thread while tasks
// are pending would never return, since the queued releases could not run.
QObject* ApplicationPendingActions::waitNoPendingActionsAndLockAll()
{
    QObject* token = new QObject();
    connect(
        token, &QObject::destroyed, this, [this]() { releaseGlobalLock(); }, Qt::QueuedConnection);
    QMutexLocker locker(&m_mutex);
    // The wait gives up the mutex while sleeping and holds it again on return, so the map is
    // tested anew after each wake-up and the flag is set before any other task can enter.
    while (!m_pending.isEmpty())
        m_released.wait(&m_mutex);
    m_globalLock = true;
    return token;
}
