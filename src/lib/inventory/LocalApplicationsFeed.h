#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Result.h"
#include "inventory/LocalChannel.h"
#include "inventory/LocalFeedItem.h"
#include "inventory/LocalFeedRescanner.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class NotificationsProxy;
class SettingsManager;

// Owns the install root and answers every path question about the install
// tree <root>/apps/<application type>/<channel id>/<build>.
class LocalApplicationsFeed : public QObject {
    Q_OBJECT
public:
    LocalApplicationsFeed(SettingsManager* settings, NotificationsProxy* notifications, QObject* parent = nullptr);

    QString getInstallRoot() const;
    QString getApplicationsDir() const;
    QString getChannelDir(const QString& applicationType, const QString& channelId) const;
    QString getInstallDir(const QString& channelId, const RemoteFeedItem& entry) const;

    // The same paths for names that come from feeds and markers: each name must
    // be one plain path component that the scan lists (no hidden name, no
    // build "latest") and the result must lie under the apps folder.
    Result<QString> getCheckedChannelDir(const QString& applicationType, const QString& channelId) const;
    Result<QString> getCheckedInstallDir(const QString& channelId, const RemoteFeedItem& entry) const;

    Result<QList<LocalFeedItem>> fetchLocalItems() const;
    Result<LocalFeedItem> refreshItem(const LocalChannel& channel, const QString& installDirectory, const RemoteFeedItem& entry) const;

    // A name usable as one path component: not empty, not "." or "..", and
    // free of "/", "\" and NUL.
    // A name the scan passes over (it starts with a dot).
    static bool isHiddenName(const QString& name);
    static bool isPlainPathComponent(const QString& name);

    // Called on the main thread after every settings change. When the install
    // location differs from the root, moves the applications tree there on a
    // worker thread under a modal progress, then rescans the installed tools;
    // on failure the setting goes back to the root. A change made while a
    // move runs is looked at when that move has ended.
    void onSettingsChange(SettingsManager* settingsManager, LocalFeedRescanner* localApplications);
    // Main thread: moves the applications tree to `location` as above, and
    // makes it the install location in the settings only once the whole tree
    // is there.
    void requestMove(SettingsManager* settingsManager, LocalFeedRescanner* localApplications, const QString& location);
    // Moves one applications tree to `to`, which must not exist yet: in one
    // step within a volume, else by a copy that takes the name `to` once it
    // is whole. Never deletes anything at `to` and leaves `from` as it was;
    // false when the tree is not at `to`.
    bool moveLocalItems(const QString& from, const QString& to);
    // Main thread: whether a move started by onSettingsChange has not ended yet.
    bool isMoving() const { return m_moving; }
    // Runs on the move's worker thread once the moved tree is rescanned and
    // before the move is reported done: desktop entries and launch scripts
    // name paths inside the tree and would point into the old folder.
    void setLinksRefresh(std::function<void()> refresh) { m_linksRefresh = std::move(refresh); }
    // Puts the root back into the settings and reports `message`.
    void abortMoveLocalItems(SettingsManager* settingsManager, const QString& message);

protected:
    void setInstallRoot(const QString& root);
    SettingsManager* settingsManager() const { return m_settings; }
    NotificationsProxy* notifications() const { return m_notifications; }

private:
    struct PendingRequest {
        SettingsManager* settingsManager = nullptr;
        LocalFeedRescanner* localApplications = nullptr;
        QString location;
    };

    static QString applicationsDirUnder(const QString& root);
    // Whether the tree may move to `newRoot`: asked first, before the move
    // touches anything. Every refusal of a new root belongs here.
    Result<void> checkNewRoot(const QString& newRoot) const;
    void startMove(SettingsManager* settingsManager, const QString& newRoot, LocalFeedRescanner* localApplications);
    void moveInstallRoot(SettingsManager* settingsManager, const QString& newRoot, LocalFeedRescanner* localApplications);
    bool moveTreeUnderJournal(SettingsManager* settingsManager, const QString& newRoot);
    // Makes newRoot the root and the install location; with onlyOver, only
    // while the settings still name that (older) location.
    void switchRoot(SettingsManager* settingsManager, const QString& newRoot, const std::optional<QString>& onlyOver = std::nullopt);
    // False when files stay at the old place: the move's record then stays
    // too, and the next start tries again.
    static bool removeOldTree(const QString& tree);
    // At construction: a move that a kill stopped is finished when its tree
    // reached the new root whole, and taken back otherwise; the user is told.
    void finishUnfinishedMove();
    void finishMove();

    SettingsManager* m_settings;
    NotificationsProxy* m_notifications;
    mutable QMutex m_rootMutex;
    QString m_root;
    std::function<void()> m_linksRefresh;

    // Main thread only: a running move, and the latest change that arrived
    // meanwhile.
    bool m_moving = false;
    SettingsManager* m_pendingSettings = nullptr;
    LocalFeedRescanner* m_pendingApplications = nullptr;
    std::optional<PendingRequest> m_pendingRequest;
};
