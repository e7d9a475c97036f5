/*
 * Stands at the front of tool management: it passes requests on to the installer, remover,
 * updater, activation and settings services, and sends the tool list to the page when it changes.
 * Actions that need a current feed go through executeUnderUpToDateModel(), which creates a
 * progress, waits for the remotes, runs the action and disposes of the progress. Model updates and
 * changes of pending progress arrive as queued signals and end in sendStatusesIfChanged(). The
 * statuses built last are kept with their parts under a mutex, so that applicationStatusesParts()
 * can match the two.
 */
#include "manager/ApplicationManager.h"

#include "account/StatisticsManager.h"
#include "desktop/OSLinks.h"
#include "feeds/RemoteApplications.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/DownloadResult.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "manager/PostInstallStepRunner.h"
#include "manager/ToolActionContext.h"
#include "manager/ToolActivation.h"
#include "manager/ToolInstaller.h"
#include "manager/ToolRemover.h"
#include "manager/ToolSettingsEditor.h"
#include "manager/ToolUpdater.h"
#include "manager/UpdateManager.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "model/ApplicationManagerModelJSON.h"
#include "model/ApplicationManagerModelSignals.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QTimer>

namespace {

// One hour: 60 * 60 * 1000 milliseconds.
constexpr int PURGE_INTERVAL_MS = 3600000;

QString updatesMessage(const ApplicationManagerModel& model, UpdateManager* updateManager)
{
    // A count of 1 gives "1 update available", 3 gives "3 updates available".
    const int count = model.getDefaultUpdatesCount();
    if (count >= 1)
        return QStringLiteral("%1 update%2 available").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    QString message = QStringLiteral("No updates available");
    // The hint about the program's own update is added only when no tool update is counted and the
    // model has local entries.
    if (!model.getLocalEntries().isEmpty() && updateManager->hasUpdate())
        message += QStringLiteral(". Please update Ambrel first.");
    return message;
}

// Why an action that needs the current feed could not start, and what the
// user can do.
QString noFeedSentence(const QString& problem)
{
    // Without a recorded problem there is nothing to quote, so a general sentence stands in.
    if (problem.isEmpty())
        return QStringLiteral("Could not get the list of tools from the download server. Check the connection, then try again.");
    // The advice depends on how the problem's text begins: only "could not reach" points to the
    // connection. Whoever rewords that text where it is made must change this test too.
    const QString advice = problem.startsWith(QLatin1String("could not reach")) ? QStringLiteral(". Check the connection, then try again.")
                                                                                : QStringLiteral(". Try again later.");
    return DownloadResult::failureSentence(QStringLiteral("Could not get the list of tools"), problem) + advice;
}

} // namespace

ApplicationManager::ApplicationManager(const ApplicationManagerDependencies& parts, ToolServices services, QObject* parent)
    : ToolManagement(parent)
    , m_localApplications(parts.localApplications)
    , m_remoteApplications(parts.remoteApplications)
    , m_notifications(parts.notifications)
    , m_progressManager(parts.progressManager)
    , m_pendingActions(parts.pendingActions)
    , m_osLinks(parts.osLinks)
    , m_handlers(parts.handlers)
    , m_modelHolder(parts.modelHolder)
    , m_modelSignals(parts.modelSignals)
    , m_diskSize(parts.diskSize)
    , m_statistics(parts.statistics)
    , m_updateManager(parts.updateManager)
    , m_postInstall(std::move(services.postInstall))
    , m_activation(std::move(services.activation))
    , m_settingsEditor(std::move(services.settingsEditor))
    , m_installer(services.installer.release())
    , m_remover(services.remover.release())
    , m_updater(services.updater.release())
{
    // The constructor released these three from their owning pointers; as children they are
    // deleted together with this object.
    m_installer->setParent(this);
    m_remover->setParent(this);
    m_updater->setParent(this);
    // Queued, so that the handler runs from this object's event loop, on its own thread, whichever
    // thread emits the signal.
    connect(
        m_modelSignals, &ApplicationManagerModelSignals::onModelUpdated, this, [this](ModelUpdateReason reason) { onModelUpdated(reason); },
        Qt::QueuedConnection);
    // Passes false because progress can change without altering the list, and an equal list need
    // not reach the page again.
    connect(
        m_pendingActions, &ApplicationPendingActions::onPendingProgressChanged, this, [this]() { sendStatusesIfChanged(false); },
        Qt::QueuedConnection);
    // Direct: the page and the other receivers see each signal on the thread
    // that emits it, as they would from this object itself.
    connect(m_installer, &ToolInstaller::askToAcceptLicenseAgreement, this, &ApplicationManager::askToAcceptLicenseAgreement,
        Qt::DirectConnection);
    connect(m_remover, &ToolRemover::oldVersionsRemoved, this, &ApplicationManager::oldVersionsRemoved, Qt::DirectConnection);
    connect(m_updater, &ToolUpdater::onApplicationUpdated, this, &ApplicationManager::onApplicationUpdated, Qt::DirectConnection);
    auto* purgeTimer = new QTimer(this);
    purgeTimer->setInterval(PURGE_INTERVAL_MS);
    // The first purge comes an hour after construction, not at once, and each one runs with
    // `silent` set.
    connect(
        purgeTimer, &QTimer::timeout, this, [this]() { purgeOldVersions(true); }, Qt::QueuedConnection);
    purgeTimer->start();
}

ApplicationManager::~ApplicationManager() = default;

void ApplicationManager::onModelUpdated(ModelUpdateReason reason)
{
    // The message and the recorded setting state use this one copy; the list sent afterwards is
    // built from a fresh copy in getApplicationStatuses().
    const ApplicationManagerModel model = m_modelHolder->modelCopy();
    if (reason == USER_REQUEST)
        tellUserRefreshOutcome(model);
    if (!m_customSettingStateRecorded)
        recordCustomSettingState(model);
    // The page ends its check for updates with the list, changed or not.
    sendStatusesIfChanged(reason == USER_REQUEST);
    if (reason == USER_REQUEST)
        qInfo() << "Check for updates ended";
}

// Building the statuses also replaces the saved pair behind applicationStatusesParts(), even when
// nothing is emitted. `evenUnchanged` skips the comparison for a receiver that waits for an
// answer.
void ApplicationManager::sendStatusesIfChanged(bool evenUnchanged)
{
    const QJsonObject statuses = getApplicationStatuses();
    // Rows the model took over from the one before share their objects, so
    // an unchanged list compares at once.
    if (!evenUnchanged && statuses == m_lastSent)
        return;
    // Set before the signal, so that a receiver that leads back here during the emit is compared
    // with this list and not the one before.
    m_lastSent = statuses;
    emit refreshApplicationsList(statuses);
}

// A check that could not fetch the feeds says so: the model it rebuilt holds
// the older feed, whose updates say nothing about what is offered now.
void ApplicationManager::tellUserRefreshOutcome(const ApplicationManagerModel& model)
{
    // An empty text means that the check went through; only then does the count of updates
    // describe what is offered now.
    const QString problem = m_modelSignals->takeUserRefreshProblem();
    if (problem.isEmpty()) {
        m_notifications->showInfoMessage(updatesMessage(model, m_updateManager));
        return;
    }
    const QString message = DownloadResult::failureSentence(QStringLiteral("Could not check for updates"), problem);
    qWarning().noquote() << message;
    m_notifications->showErrorMessage(message);
    emit userRefreshFailed(message);
}

// Reports a single yes or no for all tools together. The flag set at the end keeps
// onModelUpdated() from calling this again, so the state is recorded at most once in this object's
// life.
void ApplicationManager::recordCustomSettingState(const ApplicationManagerModel& model)
{
    const QList<ApplicationManagerModelLocalEntry> entries = model.getLocalEntries();
    // Tried again with the next model until one has a tool to look at.
    if (entries.isEmpty())
        return;
    bool customDataLocation = false;
    for (const ApplicationManagerModelLocalEntry& entry : entries) {
        // A missing section reads as an empty object and a missing key as an empty string, so a
        // tool without the setting counts as having no data location of its own.
        const QJsonObject section = entry.getSettingsModel().value(QStringLiteral("ostrand_platform")).toObject();
        if (!section.value(QStringLiteral("data_location")).toString().isEmpty())
            customDataLocation = true;
    }
    m_statistics->state_CustomSettingAtLeastOneTool(customDataLocation);
    m_customSettingStateRecorded = true;
}

// Only a refresh with the reason USER_REQUEST is counted as a manual check in the statistics.
void ApplicationManager::scheduleApplicationsListRefresh(ModelUpdateReason reason)
{
    m_modelSignals->scheduleApplicationsListRefresh(reason);
    if (reason == USER_REQUEST)
        m_statistics->event_ManualCheckForUpdates();
}

// Unlike scheduleApplicationsListRefresh(), this counts no manual check, whatever the reason.
void ApplicationManager::rebuildModel(ModelUpdateReason reason) { m_modelSignals->doUpdateModel(reason); }

// Runs `action` with the model that follows an update of the remotes, and returns the id of the
// progress that shows the work. `started` gets the progress before the wait begins, for claims
// that must not come late. `completion` runs whether or not there was a model. The progress
// belongs to the runner below, so none of the three callbacks may delete it.
QString ApplicationManager::executeUnderUpToDateModel(const QString& taskName, const ModelAction& action,
    const ActionCompletion& completion, const std::function<void(ActionProgress*)>& started)
{
    ActionProgress* progress
        = m_progressManager->createProgress(QStringLiteral("Checking for updates\u2026"), ActionProgress::INDETERMINATE, true);
    // Read before the runner is handed over, because the runner disposes of the progress and the
    // pointer must not be used after that.
    const QString id = progress->id();
    if (started)
        started(progress);
    // Copied into locals so that the runner itself captures these pointers and not `this`; both
    // objects must still exist when it runs.
    Notifications* notifications = m_notifications;
    RemoteApplications* remote = m_remoteApplications;
    m_modelSignals->runAfterRemotesUpdated(
        [taskName, action, completion, progress, notifications, remote](std::optional<ApplicationManagerModel> model) {
            // The action and the completion must leave the progress to this runner.
            auto* watcher = new QObject();
            connect(
                progress, &QObject::destroyed, watcher, []() { qCritical() << "An attempt to destroy progress from incorrect place"; },
                Qt::DirectConnection);
            // Without a model the action is skipped entirely and the progress ends in an error.
            // With one, the text changes from the check for updates to the name of the task.
            if (model.has_value()) {
                progress->update(taskName, true);
                action(*model, progress);
            } else {
                // Says what happened: the connection may well be fine. The
                // page shows it on the row that asked, every time it asks.
                const QString sentence = noFeedSentence(remote->lastFetchProblem());
                notifications->showErrorMessage(sentence);
                progress->error(sentence);
            }
            completion(Result<void>(), progress);
            // Deleted here rather than later: the worker has no event loop, and
            // the watcher must be gone before the progress goes.
            delete watcher;
            progress->deleteLater();
        });
    return id;
}

// For steps that need the remotes updated but take no model: the step gets only the progress, and
// nothing is left to do on completion. `step` is captured by value, as it may run after this call
// has returned.
void ApplicationManager::runFromPage(const QString& taskName, const std::function<void(ActionProgress*)>& step)
{
    executeUnderUpToDateModel(
        taskName, [step](ApplicationManagerModel&, ActionProgress* progress) { step(progress); },
        [](const Result<void>&, ActionProgress*) {});
}

// Makes the JSON and the parts from one copy of the model and saves them as a pair, so that the
// parts handed out later belong to the statuses they are asked for.
QJsonObject ApplicationManager::getApplicationStatuses()
{
    const ApplicationManagerModel model = m_modelHolder->modelCopy();
    const QJsonObject statuses = model.toJSON(m_pendingActions, m_diskSize);
    PageModelParts parts = model.toParts(m_pendingActions, m_diskSize);
    // Locked only once both forms are built, so that another thread waits for two assignments and
    // not for the whole conversion.
    QMutexLocker locker(&m_lastStatusesGuard);
    m_lastStatuses = statuses;
    m_lastStatusesParts = std::move(parts);
    return statuses;
}

// Gives the parts only for the statuses saved last. A caller that holds an older list, or asks
// before any were saved, gets nullopt instead of parts that do not match.
std::optional<PageModelParts> ApplicationManager::applicationStatusesParts(const QJsonObject& statuses) const
{
    QMutexLocker locker(&m_lastStatusesGuard);
    // Equal objects that share their data compare at once.
    if (m_lastStatusesParts.members.isEmpty() || statuses != m_lastStatuses)
        return std::nullopt;
    return m_lastStatusesParts;
}

// Reads the same count that updatesMessage() puts into words.
int ApplicationManager::getUpdatesCount() { return m_modelHolder->modelCopy().getDefaultUpdatesCount(); }

QString ApplicationManager::installApplication(const QJsonObject& tool, const QJsonObject& item)
{
    // The tool's row shows the work from the request on: the feed refresh
    // and the channel's own claim come later. A second request of the type
    // meanwhile goes on without the row's claim.
    const std::optional<RemoteFeedItem> root = ApplicationManagerModelJSON::readRemoteFeedItemJSON(tool);
    // A tool that cannot be read as a feed item claims no row, but its request still goes on.
    // `tool` and `item` are captured by value because the action waits for the remotes.
    return executeUnderUpToDateModel(
        QStringLiteral("Installing\u2026"),
        [this, tool, item](
            ApplicationManagerModel& model, ActionProgress* progress) { m_installer->installFromModel(model, progress, tool, item); },
        [](const Result<void>&, ActionProgress*) {},
        [this, root](ActionProgress* progress) {
            // A refused claim means another request holds the row: this one
            // goes on without it.
            if (root.has_value())
                (void)m_pendingActions->subscribe(*root, progress);
        });
}

// Takes the tool's JSON and waits for the remotes first; the overload further down works on an
// entry and a build that the caller already has.
void ApplicationManager::updateApplication(const QJsonObject& tool)
{
    runFromPage(QStringLiteral("Updating\u2026"), [this, tool](ActionProgress* progress) { m_updater->updateFromPage(tool, progress); });
}

// Leads to a reinstall, although the page shows the same text as for updateApplication().
void ApplicationManager::updateLocalApplication(const QJsonObject& tool)
{
    runFromPage(QStringLiteral("Updating\u2026"), [this, tool](ActionProgress* progress) { m_updater->reinstallFromPage(tool, progress); });
}

void ApplicationManager::downgradeApplication(const QJsonObject& tool)
{
    runFromPage(
        QStringLiteral("Downgrading\u2026"), [this, tool](ActionProgress* progress) { m_updater->downgradeFromPage(tool, progress); });
}

// One progress covers the whole run, and the updater gets the updated model itself, where the
// updates of a single tool are given only that tool's JSON.
void ApplicationManager::updateAllInstalledApplications()
{
    qInfo() << "Action: Update All";
    executeUnderUpToDateModel(
        QStringLiteral("Updating all\u2026"),
        [this](ApplicationManagerModel& model, ActionProgress* progress) { m_updater->updateAll(model, progress); },
        [](const Result<void>&, ActionProgress*) {});
}

// Runs the hook against this object's handlers and hands back the outcome; bulkUpdateOSLinks()
// uses it for each build.
Result<void> ApplicationManager::notifyApplication(const Hook& hook) { return ToolActionContext::notifyHandlers(m_handlers, hook); }

// Cleans up the links first, then has the handlers refresh every installed build whose channel can
// be claimed. With no builds installed, only the cleanup happens. A build that cannot be claimed
// or refreshed is logged and the loop goes on, so one failure does not keep the others from
// getting their links.
void ApplicationManager::bulkUpdateOSLinks()
{
    m_osLinks->cleanupOsLinks();
    // The registry, not the model: right after a move of the install tree the
    // model still holds the old paths.
    const QList<LocalFeedItem> items = m_localApplications->getLocalInstalledFeed();
    if (items.isEmpty())
        return;
    qInfo() << "Updating local application links: ";
    for (const LocalFeedItem& item : items) {
        // The claim comes before the hooks, so that they do not run beside another action on the
        // same channel. Its progress is created hidden.
        const std::optional<ActionProgress*> claimed
            = m_pendingActions->subscribe(item, QStringLiteral("Generating OS Links\u2026"), ActionProgress::HIDDEN, true);
        if (!claimed.has_value()) {
            // Another action owns the channel and calls the hooks itself when it ends.
            qCritical().noquote() << "Failed to lock " + item.toDebugString() + " to update application links";
            continue;
        }
        qDebug() << "Activating" << item.getApplicationDir();
        const Result<void> refreshed
            = notifyApplication([&item](ApplicationHandler* handler) { return handler->onApplicationRefresh(item); });
        qDebug() << "[update symlinks] Creating link for actual application " << item;
        // A failure is only logged; the caller of this method gets no sign of it.
        if (!refreshed.ok)
            qCritical() << "[update symlinks]   failed. " << item << refreshed.error;
        // Reached after a failed refresh as well, so the progress of a successful claim is
        // disposed of either way.
        qDebug() << "PendingActions finish OS Links";
        (*claimed)->deleteLater();
    }
    qInfo() << "All links were updated";
}

// Handed over at once: unlike installing or updating, this creates no progress here and waits for
// no remotes.
void ApplicationManager::uninstallApplication(const QJsonObject& tool) { m_remover->uninstallApplication(tool); }

// The caller receives the activation's result and has to deal with an error itself.
Result<void> ApplicationManager::activateApplication(const QJsonObject& tool, const QJsonObject& item)
{
    return m_activation->activateApplication(tool, item);
}

void ApplicationManager::openProject(const QJsonObject& project, const QJsonObject& item) { m_activation->openProject(project, item); }

// Goes straight to the updater, while downgradeApplication() first waits for the remotes.
void ApplicationManager::rollbackApplication(const QJsonObject& tool) { m_updater->rollbackApplication(tool); }

void ApplicationManager::skipDefaultUpdateItem(const QJsonObject& tool) { m_updater->skipDefaultUpdateItem(tool); }

// The settings methods from here on pass their arguments to the editor unchanged, with no check
// and no refresh of the list added here.
void ApplicationManager::renameApplication(const QJsonObject& tool, const QString& name)
{
    m_settingsEditor->renameApplication(tool, name);
}

void ApplicationManager::reorderTools(const QJsonArray& tools, const QString& kind) { m_settingsEditor->reorderTools(tools, kind); }

void ApplicationManager::reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems)
{
    m_settingsEditor->reorderSubitems(tool, subitems);
}

// Returns the editor's result, unlike the settings methods around it, which give their caller no
// sign of a failure.
Result<void> ApplicationManager::openUserVmOptionsFile(const QJsonObject& tool) { return m_settingsEditor->openUserVmOptionsFile(tool); }

void ApplicationManager::applySettingsModel(const QJsonObject& tool, const QJsonObject& settings)
{
    m_settingsEditor->applySettingsModel(tool, settings);
}

void ApplicationManager::saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings)
{
    m_settingsEditor->saveChannelSettings(tool, settings);
}

// The hourly timer comes through here too, with `silent` set to true.
void ApplicationManager::purgeOldVersions(bool silent) { m_remover->purgeOldVersions(silent); }

QStringList ApplicationManager::getOldVersions() const { return m_remover->getOldVersions(); }

void ApplicationManager::setAutoUpdateAllTools(bool enabled) { m_settingsEditor->setAutoUpdateAllTools(enabled); }

void ApplicationManager::activateProtocol(const QString& url) const { m_activation->activateProtocol(url); }

Result<LocalFeedItem> ApplicationManager::getActivateApplicationByURL(const QString& url, const QString& host, const QString& project) const
{
    return m_activation->getActivateApplicationByURL(url, host, project);
}

// Works with a progress the caller already has, so it can run inside an action started by
// executeUnderUpToDateModel(); it neither creates a second progress nor waits for the remotes
// again.
Result<LocalFeedItem> ApplicationManager::doInstallItem(const InstallItem& installItem, ActionProgress* progress, bool notify)
{
    return m_installer->doInstallItem(installItem, progress, notify);
}

void ApplicationManager::initChannelSettings(
    const LocalFeedItem& installed, const ApplicationMajorVersion& selectedMajorVersion, bool installAutomatically) const
{
    m_installer->initChannelSettings(installed, selectedMajorVersion, installAutomatically);
}

Result<void> ApplicationManager::applyPostInstallStep(const LocalFeedItem& installed, ActionProgress* progress)
{
    return m_postInstall->apply(installed, progress);
}

// For callers that already hold the entry, the build and a progress; the overload that takes JSON
// gets its progress from runFromPage().
void ApplicationManager::updateApplication(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    m_updater->updateApplication(entry, update, progress, quiet);
}

void ApplicationManager::doUpdateApplication(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    m_updater->doUpdateApplication(entry, update, progress, quiet);
}

void ApplicationManager::doUpdateLocalApplication(const InstallItem& update, ActionProgress* progress)
{
    m_updater->doUpdateLocalApplication(update, progress);
}

void ApplicationManager::skipUpdate(const ApplicationManagerModelLocalEntry& entry, const RemoteFeedItem& build) const
{
    m_updater->skipUpdate(entry, build);
}

// Takes a model entry and the caller's progress, where uninstallApplication() starts from the
// tool's JSON alone.
void ApplicationManager::doUninstallApplication(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress)
{
    m_remover->doUninstallApplication(entry, progress);
}

Result<void> ApplicationManager::removeBuild(const LocalFeedItem& build, ActionProgress* progress)
{
    return m_remover->removeBuild(build, progress);
}

Result<void> ApplicationManager::runUninstallAction(const LocalFeedItem& item, ActionProgress* progress)
{
    return m_remover->runUninstallAction(item, progress);
}

Result<void> ApplicationManager::runCleanUpAction(
    const QList<LocalFeedItem>& builds, const QList<QString>& protectedDirectories, ActionProgress* progress)
{
    return m_remover->runCleanUpAction(builds, protectedDirectories, progress);
}

// Nothing is kept here: the hook goes to the one installer that the install methods of this class
// share.
void ApplicationManager::setChannelAllocatedHook(const std::function<void(const LocalChannel&)>& hook)
{
    m_installer->setChannelAllocatedHook(hook);
}

// Handed to the same remover that serves the page's uninstall requests and the purges.
void ApplicationManager::setUninstallCheck(const std::function<bool(const LocalFeedItem&)>& check) { m_remover->setUninstallCheck(check); }

QList<LocalFeedItem> ApplicationManager::findDominatingActivationItem(const QList<LocalFeedItem>& items, const QString& applicationType)
{
    return ToolActivation::findDominatingActivationItem(items, applicationType);
}

// Refuses just the program's own item, which is told by its application type.
bool ApplicationManager::isSupportedDriftelItem(const RemoteFeedItem& item) { return !UpdateManager::isSelf(item.getApplicationType()); }

// The installer gets the item as it is; no progress is created here and no remotes are awaited.
void ApplicationManager::installDriftelItem(const RemoteFeedItem& item) { m_installer->installDriftelItem(item); }
