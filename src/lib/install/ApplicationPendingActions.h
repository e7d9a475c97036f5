#pragma once

#include "foundation/ActionProgress.h"
#include "foundation/Option.h"
#include "install/PendingActionState.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

class InstallItem;
class LocalFeedItem;
class ProgressManager;
class RemoteFeedItem;

// The registry of running tool actions. An action claims a key for its channel,
// application type or the whole installation together with its progress; a key
// already held, or the global lock of the self-update, refuses the claim. A key
// is released when the claiming progress object is destroyed.
class ApplicationPendingActions : public QObject {
    Q_OBJECT
public:
    static const QString UPDATE_ALL;
    static const QString PURGE;

    ApplicationPendingActions(ProgressManager* progressManager, QObject* parent = nullptr);

    // The progress when the key was claimed, empty when refused. Any thread.
    Option<ActionProgress*> startTask(const QString& key, ActionProgress* progress);

    // Makes a progress of its own for the item's channel; it is deleted later
    // when the claim is refused.
    Option<ActionProgress*> subscribe(const LocalFeedItem& item, const QString& taskName, ActionProgress::ProgressType type,
        bool cancelable);
    // On refusal the caller keeps its progress.
    Option<ActionProgress*> subscribe(const LocalFeedItem& item, ActionProgress* progress);
    Option<ActionProgress*> subscribe(const RemoteFeedItem& item, ActionProgress* progress);
    Option<ActionProgress*> subscribe(const InstallItem& item, ActionProgress* progress);
    Option<ActionProgress*> subscribeUpdateAll(ActionProgress* progress);
    Option<ActionProgress*> subscribePurgeOld(ActionProgress* progress);

    Option<PendingActionState> getPendingProgress(const QString& key) const;
    Option<PendingActionState> isUnderProgress(const LocalFeedItem& item) const;
    Option<PendingActionState> isUnderProgress(const RemoteFeedItem& item) const;
    Option<PendingActionState> isUnderUpdateAllProgress() const;
    Option<PendingActionState> isUnderPugreOldVersionsProgress() const;

    // Blocks until no key is held, then refuses every claim until the returned
    // token (owned by the caller) is destroyed. The releases run on the
    // registry's thread, so this must be called from another thread.
    QObject* waitNoPendingActionsAndLockAll();

    static QString localKey(const LocalFeedItem& item);
    static QString remoteKey(const RemoteFeedItem& item);
    static QString installKey(const InstallItem& item);

signals:
    void onPendingProgressChanged(QPrivateSignal);

private:
    void releaseKey(const QString& key);
    void releaseGlobalLock();

    mutable QMutex m_mutex;
    QWaitCondition m_released;
    bool m_globalLock = false;
    QMap<QString, PendingActionState> m_pending;
    ProgressManager* m_progressManager;
};
