#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"
#include "manager/RemoteFeedItemInstallHandler.h"
#include "manager/ToolManagement.h"
#include "manager/ToolServices.h"
#include "model/ModelUpdateReason.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ActionProgress;
class ApplicationManagerModel;
class ApplicationManagerModelLocalEntry;
class ApplicationMajorVersion;
class InstallItem;
class LocalChannel;
class ApplicationHandler;
class ApplicationManagerDiskSize;
class ApplicationManagerModelHolder;
class ApplicationManagerModelSignals;
class ApplicationPendingActions;
class LocalApplications;
class Notifications;
class OSLinks;
class ProgressManager;
class RemoteApplications;
class StatisticsManager;
class UpdateManager;
class PostInstallStepRunner;
class ToolActivation;
class ToolInstaller;
class ToolRemover;
class ToolSettingsEditor;
class ToolUpdater;

// The one facade behind every operation on the user's tools. It keeps the
// model's statuses for the page and hands each operation to the service of
// its job (install, update and rollback, removal, post-install steps,
// activation, settings). Each operation works on a copy of the current model
// and finds its entry there from the page object it was given; long work
// runs on worker threads.
//
// The page and the shell see it as ToolManagement, which tests double.
class ApplicationManager : public ToolManagement, public RemoteFeedItemInstallHandler {
    Q_OBJECT
public:
    // Takes over services (ToolServices::build makes them from the same parts).
    ApplicationManager(const ApplicationManagerDependencies& parts, ToolServices services, QObject* parent = nullptr);
    ~ApplicationManager() override;

    using Hook = std::function<Result<void>(ApplicationHandler*)>;
    using ModelAction = std::function<void(ApplicationManagerModel&, ActionProgress*)>;
    using ActionCompletion = std::function<void(Result<void>, ActionProgress*)>;

    void scheduleApplicationsListRefresh(ModelUpdateReason reason) override;
    // Builds the model again from the feeds and tools it holds, fetching
    // nothing, and sends it to the page.
    void rebuildModel(ModelUpdateReason reason);
    // Refreshes the remote feed on a worker and runs action there with the
    // fresh model and a progress named taskName, then completion; returns at
    // once. Without a feed the user is told and only completion runs. The
    // progress is the runner's: neither function may delete it. started runs
    // with the progress at once, before the feed is refreshed. Answers the
    // progress's id; without a feed the progress ends with the reason.
    QString executeUnderUpToDateModel(const QString& taskName, const ModelAction& action, const ActionCompletion& completion,
        const std::function<void(ActionProgress*)>& started = {});
    // The current model as the page's JSON object.
    QJsonObject getApplicationStatuses() override;
    // For the object getApplicationStatuses returned last, its parts as the
    // model made them along with it (only the rows whose action runs are
    // written again); none for any other object.
    std::optional<PageModelParts> applicationStatusesParts(const QJsonObject& statuses) const override;
    // Local entries of the current model that have a default update.
    int getUpdatesCount() override;

    // The id of the progress that the install reports on; the tool's row
    // shows it from the request on.
    QString installApplication(const QJsonObject& tool, const QJsonObject& item) override;
    void uninstallApplication(const QJsonObject& tool) override;
    // Fails at once when the tool cannot be started (ToolActivation).
    Result<void> activateApplication(const QJsonObject& tool, const QJsonObject& item) override;
    void openProject(const QJsonObject& project, const QJsonObject& item) override;
    void updateApplication(const QJsonObject& tool) override;
    void updateLocalApplication(const QJsonObject& tool) override;
    void updateAllInstalledApplications() override;
    void rollbackApplication(const QJsonObject& tool) override;
    void downgradeApplication(const QJsonObject& tool) override;
    void skipDefaultUpdateItem(const QJsonObject& tool) override;
    void renameApplication(const QJsonObject& tool, const QString& name) override;
    // `kind` is "local" or "manual".
    void reorderTools(const QJsonArray& tools, const QString& kind) override;
    void reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems) override;
    // Waits for the desktop's opener to start an editor (DesktopOpener): called from a worker.
    Result<void> openUserVmOptionsFile(const QJsonObject& tool) override;
    void applySettingsModel(const QJsonObject& tool, const QJsonObject& settings) override;
    void saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings) override;
    // `silent` is the background run (no messages).
    void purgeOldVersions(bool silent) override;
    // The builds the user's clean-up (purgeOldVersions(false)) would remove,
    // by name and version, for the user to confirm first.
    QStringList getOldVersions() const override;
    void setAutoUpdateAllTools(bool enabled);
    void bulkUpdateOSLinks();

    // Starts the installed tool that a URL of the program's scheme addresses
    // by its host, with the URL or with the local project of the repository
    // it names; failures are shown to the user.
    void activateProtocol(const QString& url) const;
    // The installed item for an activation host; `url` is only logged.
    Result<LocalFeedItem> getActivateApplicationByURL(const QString& url, const QString& host, const QString& project) const;

    // Calls hook on every handler in order, whatever the earlier ones
    // answered; the failures' texts each followed by "; ".
    Result<void> notifyApplication(const Hook& hook);
    // Installs into the install item's channel on the calling worker thread.
    // With notify the install hooks run and the tool joins the ordering.
    // Ends the reservation of a newly allocated channel either way.
    Result<LocalFeedItem> doInstallItem(const InstallItem& installItem, ActionProgress* progress, bool notify);
    // The first settings of a new channel: its update filter, pinned to the
    // installed major version when that is older than the selected one.
    void initChannelSettings(
        const LocalFeedItem& installed, const ApplicationMajorVersion& selectedMajorVersion, bool installAutomatically) const;
    // Runs the feed entry's post-install steps; the first failing required
    // step ends them with its error.
    Result<void> applyPostInstallStep(const LocalFeedItem& installed, ActionProgress* progress);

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
    // Removes the entry's channel and forgets it (ordering, history).
    void doUninstallApplication(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress);
    // Removes one build of a channel; the hooks hear of it once it is gone.
    Result<void> removeBuild(const LocalFeedItem& build, ActionProgress* progress);
    Result<void> runUninstallAction(const LocalFeedItem& item, ActionProgress* progress);
    Result<void> runCleanUpAction(const QList<LocalFeedItem>& builds, const QList<QString>& protectedDirectories, ActionProgress* progress);

    // Test seam: called on the install's worker right after a new channel
    // was allocated, before anything claims it.
    void setChannelAllocatedHook(const std::function<void(const LocalChannel&)>& hook);
    // Test seam: whether the uninstall may take a tool off the disk; by
    // default the removal action's own test.
    void setUninstallCheck(const std::function<bool(const LocalFeedItem&)>& check);

    // The items whose feed entry lists `applicationType` (any letter case) in
    // "activation"."dominates", in the order of `items`, once per match.
    static QList<LocalFeedItem> findDominatingActivationItem(const QList<LocalFeedItem>& items, const QString& applicationType);

    bool isSupportedDriftelItem(const RemoteFeedItem& item) override;
    void installDriftelItem(const RemoteFeedItem& item) override;

signals:
    void onApplicationUpdated();

private:
    // Hands a page request for one tool to a worker, which runs step with
    // the up-to-date model under a progress named taskName.
    void runFromPage(const QString& taskName, const std::function<void(ActionProgress*)>& step);
    void onModelUpdated(ModelUpdateReason reason);
    void recordCustomSettingState(const ApplicationManagerModel& model);
    // The message of a check for updates the user asked for.
    void tellUserRefreshOutcome(const ApplicationManagerModel& model);
    // Sends the page the statuses when they differ from those sent last.
    void sendStatusesIfChanged(bool evenUnchanged);

    LocalApplications* const m_localApplications;
    RemoteApplications* const m_remoteApplications;
    Notifications* const m_notifications;
    ProgressManager* const m_progressManager;
    ApplicationPendingActions* const m_pendingActions;
    OSLinks* const m_osLinks;
    const QList<ApplicationHandler*> m_handlers;
    ApplicationManagerModelHolder* const m_modelHolder;
    ApplicationManagerModelSignals* const m_modelSignals;
    ApplicationManagerDiskSize* const m_diskSize;
    StatisticsManager* const m_statistics;
    UpdateManager* const m_updateManager;
    bool m_customSettingStateRecorded = false;
    mutable QMutex m_lastStatusesGuard;
    QJsonObject m_lastStatuses;
    PageModelParts m_lastStatusesParts;
    // What refreshApplicationsList carried last (main thread only).
    QJsonObject m_lastSent;

    const std::unique_ptr<PostInstallStepRunner> m_postInstall;
    const std::unique_ptr<ToolActivation> m_activation;
    const std::unique_ptr<ToolSettingsEditor> m_settingsEditor;
    // Children of this object: their progresses and signals live on its thread.
    ToolInstaller* const m_installer;
    ToolRemover* const m_remover;
    ToolUpdater* const m_updater;
};
