#pragma once

#include "foundation/ActionProgress.h"
#include "packages/PendingActionState.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <optional>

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
    std::optional<ActionProgress*> startTask(const QString& key, ActionProgress* progress);

    // Makes a progress of its own for the item's channel; it is deleted later
    // when the claim is refused.
    std::optional<ActionProgress*> subscribe(
        const LocalFeedItem& item, const QString& taskName, ActionProgress::ProgressType type, bool cancelable);
    // On refusal the caller keeps its progress.
    std::optional<ActionProgress*> subscribe(const LocalFeedItem& item, ActionProgress* progress);
    std::optional<ActionProgress*> subscribe(const RemoteFeedItem& item, ActionProgress* progress);
    std::optional<ActionProgress*> subscribe(const InstallItem& item, ActionProgress* progress);
    std::optional<ActionProgress*> subscribeUpdateAll(ActionProgress* progress);
    std::optional<ActionProgress*> subscribePurgeOld(ActionProgress* progress);

    std::optional<PendingActionState> getPendingProgress(const QString& key) const;
    std::optional<PendingActionState> isUnderProgress(const LocalFeedItem& item) const;
    std::optional<PendingActionState> isUnderProgress(const RemoteFeedItem& item) const;
    std::optional<PendingActionState> isUnderUpdateAllProgress() const;
    std::optional<PendingActionState> isUnderPugreOldVersionsProgress() const;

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
