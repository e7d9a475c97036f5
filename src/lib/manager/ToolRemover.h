#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"
#include "manager/ToolActionContext.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ActionProgress;
class ApplicationHandler;
class ApplicationManagerModelLocalEntry;
class LocalApplications;
class LocalApplicationsActiveHandler;
class ProgressManager;
class SettingsManager;
class StatisticsManager;

// Takes tools and their older builds off the disk: the uninstall of a
// channel, the removal of one build, and the clean-up of old versions.
class ToolRemover : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ToolActionContext actions;
        LocalApplications* localApplications = nullptr;
        ProgressManager* progressManager = nullptr;
        SettingsManager* settingsManager = nullptr;
        StatisticsManager* statistics = nullptr;
        QList<ApplicationHandler*> handlers;
        LocalApplicationsActiveHandler* activeHandler = nullptr;
    };

    // Progresses that must receive a cancel move to parent's thread.
    ToolRemover(const Dependencies& dependencies, QObject* parent);

    void uninstallApplication(const QJsonObject& tool);
    // Removes the entry's channel and forgets it (ordering, history).
    void doUninstallApplication(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress);
    // Removes one build of a channel; the hooks hear of it once it is gone.
    Result<void> removeBuild(const LocalFeedItem& build, ActionProgress* progress);
    Result<void> runUninstallAction(const LocalFeedItem& item, ActionProgress* progress);
    Result<void> runCleanUpAction(const QList<LocalFeedItem>& builds, const QList<QString>& protectedDirectories, ActionProgress* progress);
    // `silent` is the background run (no messages).
    void purgeOldVersions(bool silent);
    // The builds the user's clean-up (purgeOldVersions(false)) would remove,
    // by name and version, for the user to confirm first.
    QStringList getOldVersions() const;
    // Test seam: whether the uninstall may take a tool off the disk; by
    // default the removal action's own test.
    void setUninstallCheck(const std::function<bool(const LocalFeedItem&)>& check);

signals:
    // The clean-up the user asked for ended: the builds it removed by name
    // and version, and the bytes that freed.
    void oldVersionsRemoved(const QStringList& builds, qint64 freedBytes);

private:
    // The builds it removed, by name and version, and the bytes they took.
    struct Purged {
        QStringList builds;
        qint64 bytes = 0;
    };
    void purge(bool silent);
    Purged purgeChannel(const ApplicationManagerModelLocalEntry& entry, ActionProgress* purgeProgress, bool silent, int depth);

    const ToolActionContext m_actions;
    LocalApplications* const m_localApplications;
    ProgressManager* const m_progressManager;
    SettingsManager* const m_settingsManager;
    StatisticsManager* const m_statistics;
    const QList<ApplicationHandler*> m_handlers;
    LocalApplicationsActiveHandler* const m_activeHandler;
    std::function<bool(const LocalFeedItem&)> m_uninstallCheck;
};
