#pragma once

#include "manager/ToolActionContext.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "packages/InstallItem.h"
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class ActionProgress;
class ApplicationHandler;
class ApplicationManagerModel;
class ChannelSettingsManager;
class LocalApplications;
class LocalApplicationsActiveHandler;
class PostInstallStepRunner;
class RemoteFeedItem;
class SettingsManager;
class StatisticsManager;
class ToolInstaller;
class ToolRemover;

// Moves a channel to another build: updates (one, all, a re-install of a
// detected tool), downgrades, rollbacks, and the builds the user skips.
class ToolUpdater : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ToolActionContext actions;
        LocalApplications* localApplications = nullptr;
        SettingsManager* settingsManager = nullptr;
        ChannelSettingsManager* channelSettings = nullptr;
        StatisticsManager* statistics = nullptr;
        QList<ApplicationHandler*> handlers;
        LocalApplicationsActiveHandler* activeHandler = nullptr;
        ToolInstaller* installer = nullptr;
        ToolRemover* remover = nullptr;
        PostInstallStepRunner* postInstall = nullptr;
    };

    // Progresses that must receive a cancel move to parent's thread.
    ToolUpdater(const Dependencies& dependencies, QObject* parent);

    // The page's requests, each on the worker that refreshed the model.
    void updateFromPage(const QJsonObject& tool, ActionProgress* progress);
    void reinstallFromPage(const QJsonObject& tool, ActionProgress* progress);
    void downgradeFromPage(const QJsonObject& tool, ActionProgress* progress);
    void updateAll(const ApplicationManagerModel& model, ActionProgress* progress);

    void rollbackApplication(const QJsonObject& tool);
    void skipDefaultUpdateItem(const QJsonObject& tool);

    // The update step that the page and the automatic updates share; the
    // caller holds the channel's key for progress. quiet shows no error.
    void updateApplication(const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet);
    // A newer build of the same tool into the entry's channel, beside the old ones.
    void doUpdateApplication(
        const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet);
    // Installs a tool found outside the install tree into a channel of its own.
    void doUpdateLocalApplication(const InstallItem& update, ActionProgress* progress);
    // Adds build to the channel's skipped builds.
    void skipUpdate(const ApplicationManagerModelLocalEntry& entry, const RemoteFeedItem& build) const;

signals:
    void onApplicationUpdated();

private:
    // A page request's entry and the build it moves the entry's channel to.
    struct PageMove {
        ApplicationManagerModelLocalEntry entry;
        InstallItem target;
    };
    using TargetOf = std::function<std::optional<InstallItem>(const ApplicationManagerModelLocalEntry&)>;
    // Finds the page's tool and its target build and claims the tool's
    // channel for progress; tells the user why not and answers nothing when
    // one of them is not to be had. action names the request in the log.
    std::optional<PageMove> claimFromPage(
        const QJsonObject& tool, ActionProgress* progress, const QString& action, const QString& verb, const TargetOf& targetOf);
    void supersede(const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet);
    void rollback(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress);

    const ToolActionContext m_actions;
    LocalApplications* const m_localApplications;
    SettingsManager* const m_settingsManager;
    ChannelSettingsManager* const m_channelSettings;
    StatisticsManager* const m_statistics;
    const QList<ApplicationHandler*> m_handlers;
    LocalApplicationsActiveHandler* const m_activeHandler;
    ToolInstaller* const m_installer;
    ToolRemover* const m_remover;
    PostInstallStepRunner* const m_postInstall;
};
