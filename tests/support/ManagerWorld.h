#pragma once

#include "account/StatisticsManager.h"
#include "desktop/OSLinksLinux.h"
#include "feeds/RemoteApplications.h"
#include "feeds/SignatureManager.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "manager/ApplicationManager.h"
#include "manager/UpdateManager.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/ApplicationManagerModelSignals.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "support/InMemorySecretStore.h"
#include "support/LocalPublisher.h"
#include "support/ScopedEnvironment.h"
#include "toolconfig/ProjectsManager.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

// What the user was shown, from any thread.
class RecordingNotifications : public Notifications {
public:
    void showInfoMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    void showWindow() override { }
    QStringList infos() const;
    QStringList errors() const;

private:
    mutable QMutex m_mutex;
    QStringList m_infos;
    QStringList m_errors;
};

// The tool events recorded, as "<event> <type> <data as compact JSON>".
class RecordingStatistics : public StatisticsManager {
public:
    QStringList events() const;

protected:
    void recordToolEvent(const QString& eventId, const QString& applicationType, const QJsonObject& data) override;

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

// One install hook handler; every handler of a test writes to one log, as
// "<name> <hook> <type> <channel>" and, for a change or a removal, the builds.
class RecordingHandler : public ApplicationHandler {
public:
    RecordingHandler(const QString& name, QStringList* log, QMutex* mutex);

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override { return record("installed", item); }
    // "<name> changed <type> <channel> <new build> <old build>"
    Result<void> onApplicationChanged(const LocalFeedItem& item, const LocalFeedItem& old) override
    {
        return record("changed", item, item.getBuild() + " " + old.getBuild());
    }
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override { return record("removed", item, item.getBuild()); }
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override { return record("uninstalled", item); }
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override { return record("refresh", item); }

    QString failure;

private:
    Result<void> record(const char* hook, const LocalFeedItem& item, const QString& detail = QString());

    const QString m_name;
    QStringList* const m_log;
    QMutex* const m_mutex;
};

// Recent projects that a test sets.
class StaticProjects : public ProjectsManager {
public:
    StaticProjects()
        : ProjectsManager({}, nullptr, nullptr, nullptr)
    {
    }
    QList<Project> getProjects() const override { return projects; }
    QList<Project> projects;
};

// Runs the model signals' tasks on workers and counts them, so that a test
// can wait until all work it caused has ended.
class CountingWorkers {
public:
    ApplicationManagerModelSignals::Runner runner();
    bool waitUntilIdle();

private:
    std::atomic<int> m_started { 0 };
    std::atomic<int> m_finished { 0 };
};

// The real stack behind the application manager over a private install tree,
// with the local publisher's signed demo feeds and packages.
class ManagerWorld {
public:
    static constexpr const char* CHAIN_TOOL = "demo-chain-tool";

    ManagerWorld();
    ~ManagerWorld();

    // False with the reason when the publisher or the keys are not there.
    Result<void> start();
    // Replaces the public feed with feed (signed with the build's key).
    // Each feed carries a later modification time than the one before, so
    // that a client asking "modified since" the last one always gets it.
    Result<void> publishFeed(const QJsonObject& feed);
    // The demo feed with every entry of type changed by edit.
    QJsonObject demoFeedWith(const QString& type, const std::function<void(QJsonObject&)>& edit);
    // A demo IDE of build installed by other means in "<dir>/opt/demo-ide",
    // with its desktop entry; returns that folder, or empty.
    QString placeDetectedTool(const QString& build);
    // The demo tool "demo-chain-tool" with builds 1.1 to 1.5 and patches from
    // each to the next: publishes the first `count` builds as the feed.
    Result<void> publishChain(int count);
    // Channel ch-0 of the chain tool with builds 1.1 to 1.<count> on disk:
    // installed, then each later build published and taken as an update.
    bool growChain(int count);
    // Installs the build of type through the manager and waits for the end.
    bool installTool(const QString& type, const QString& build);
    // "channel_rollback_max_history" of the program settings.
    void setRollbackDepth(int depth);
    // Fetches, rescans and rebuilds, as the program's start does.
    void refreshModel();
    // Waits until every refresh, rebuild and action that was started has ended.
    bool waitUntilIdle();
    // Waits until also the manager's own worker tasks have ended.
    bool waitUntilNoTaskRuns();
    // The same, however long a busy machine takes; for the end of a test,
    // before objects a worker may use are freed. A worker that never ends
    // stops the test program with a message.
    void waitUntilAllTasksEnded();

    QJsonObject model() const { return manager->getApplicationStatuses(); }
    // The page object of the remote entry of type, and of its build.
    QJsonObject remoteTool(const QString& type) const;
    QJsonObject remoteItem(const QString& type, const QString& build) const;

    // The page object of the local entry of a channel ("manual" entries too).
    QJsonObject localTool(const QString& type, const QString& channel) const;

    QString channelDir(const QString& type, const QString& channel) const;
    QJsonObject channelSettings(const QString& type, const QString& channel) const;
    bool writeChannelSettings(const QString& type, const QString& channel, const QJsonObject& settings) const;
    // The builds of a channel on disk, sorted.
    QStringList buildsOnDisk(const QString& type, const QString& channel) const;
    // The "action" of every entry of the channel's history, oldest first.
    QStringList historyActions(const QString& type, const QString& channel) const;
    QStringList handlerLog() const;

    QTemporaryDir dir;
    ScopedEnvironment environment;
    LocalPublisher publisher;
    InMemorySecretStore secrets;
    std::unique_ptr<SettingsManager> settings;
    ProgressManager progress { nullptr, 1000 };
    ApplicationPendingActions pendingActions { &progress };
    ChannelSettingsManager channelSettingsManager;
    RecordingStatistics statistics;
    RecordingNotifications notifications;
    std::unique_ptr<SignatureManager> signatureManager;
    std::unique_ptr<RemoteApplications> remote;
    std::unique_ptr<LocalApplicationsFeed> feed;
    std::unique_ptr<DetectedApplicationsFeed> detected;
    std::unique_ptr<LocalApplications> local;
    LocalApplicationsHistoryHolder histories;
    std::unique_ptr<LocalApplicationsActiveHandler> activeHandler;
    StaticProjects projects;
    ApplicationManagerDiskSize diskSize;
    ApplicationFilters filters { nullptr };
    std::unique_ptr<ApplicationManagerModelBuilder> builder;
    ApplicationManagerModelHolderImpl holder;
    std::unique_ptr<ApplicationManagerModelHolderFacade> facade;
    CountingWorkers workers;
    std::unique_ptr<ApplicationManagerModelSignals> modelSignals;
    mutable QMutex handlerMutex;
    QStringList handlerEvents;
    RecordingHandler firstHandler { QStringLiteral("first"), &handlerEvents, &handlerMutex };
    RecordingHandler secondHandler { QStringLiteral("second"), &handlerEvents, &handlerMutex };
    // The program's own update, which finds nothing newer to install.
    std::unique_ptr<UpdateManager> updateManager;
    // Set before start(): the link handler (else `links`, over a folder of
    // the world's), and handlers that go before the recording ones.
    OSLinks* osLinks = nullptr;
    std::unique_ptr<OSLinksLinux> links;
    QList<ApplicationHandler*> firstHandlers;
    QList<SettingsModelSectionProvider*> sectionProviders;
    // Set before start(): the recent projects the model takes (else `projects`).
    ProjectsManager* projectsManager = nullptr;
    // What start() built the manager from.
    ApplicationManagerDependencies parts;
    std::unique_ptr<ApplicationManager> manager;

private:
    QJsonObject m_chain;
};

// The builds of a world's registry, for handlers made before the world
// starts (the registry exists only once it has started).
class WorldItems final : public LocalFeedItemsProvider {
public:
    explicit WorldItems(ManagerWorld* world)
        : m_world(world)
    {
    }
    QList<LocalFeedItem> getLocalDetectedFeed() const override { return m_world->local->getLocalDetectedFeed(); }
    QList<LocalFeedItem> getLocalInstalledFeed() const override { return m_world->local->getLocalInstalledFeed(); }

private:
    ManagerWorld* const m_world;
};
