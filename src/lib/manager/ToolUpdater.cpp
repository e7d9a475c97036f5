/*
 * Moves installed tools to another build: update, re-install, update of all tools, downgrade and
 * rollback, plus skipping an offered build. An operation finds the model entry, picks the target
 * build, claims the tool through the pending actions so that two actions do not work on it
 * together, and then installs or removes builds. Afterwards the handlers, the active build and the
 * channel settings are brought in line, depending on the path taken. Picking a target may reserve
 * a new channel, which has to be released when the install does not take it over. Scope guards
 * rescan the local feed on the way out, so failed and cancelled runs refresh it too.
 */
#include "manager/ToolUpdater.h"

#include "account/StatisticsManager.h"
#include "feeds/ApplicationMajorVersion.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/JsonEditor.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "inventory/LocalApplicationsFilter.h"
#include "manager/PostInstallStepRunner.h"
#include "manager/ToolInstaller.h"
#include "manager/ToolRemover.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/InstallItem.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QScopeGuard>

#include <limits>

namespace {

// An update that goes into another channel than the entry's got that channel
// newly allocated by getDefaultUpdateItem.
bool usesNewChannel(const ApplicationManagerModelLocalEntry& entry, const InstallItem& update)
{
    return update.getChannel() != entry.getLocalItem().getChannel();
}

} // namespace

ToolUpdater::ToolUpdater(const Dependencies& dependencies, QObject* parent)
    : QObject(parent)
    , m_actions(dependencies.actions)
    , m_localApplications(dependencies.localApplications)
    , m_settingsManager(dependencies.settingsManager)
    , m_channelSettings(dependencies.channelSettings)
    , m_statistics(dependencies.statistics)
    , m_handlers(dependencies.handlers)
    , m_activeHandler(dependencies.activeHandler)
    , m_installer(dependencies.installer)
    , m_remover(dependencies.remover)
    , m_postInstall(dependencies.postInstall)
{
}

// Common start of the page's update, re-install and downgrade: find the entry, let targetOf choose
// the build, then claim the tool for the caller's progress. An empty result means that the action
// must not go on, and the caller simply returns.
std::optional<ToolUpdater::PageMove> ToolUpdater::claimFromPage(
    const QJsonObject& tool, ActionProgress* progress, const QString& action, const QString& verb, const TargetOf& targetOf)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = m_actions.findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return std::nullopt;
    qInfo().noquote() << "Action: " + action + QLatin1Char(' ') + entry->getLocalItem().toDebugString();
    // The target is chosen before the claim, so a refused claim may leave a channel that was
    // reserved for nothing; the branch below deals with that.
    const std::optional<InstallItem> target = targetOf(*entry);
    if (!target.has_value()) {
        m_actions.notifications()->showErrorMessage(QStringLiteral("Item to install not found"));
        return std::nullopt;
    }
    if (!m_actions.pendingActions()->subscribe(entry->getLocalItem(), progress).has_value()) {
        // The install step never sees this channel: give it back.
        if (usesNewChannel(*entry, *target))
            m_localApplications->releaseChannel(target->getChannel());
        m_actions.tellBusy(verb, target->getRemoteItem());
        return std::nullopt;
    }
    return PageMove { *entry, *target };
}

// Runs on the caller's progress and passes quiet as false, so an install failure is shown to the
// user as well as logged.
void ToolUpdater::updateFromPage(const QJsonObject& tool, ActionProgress* progress)
{
    const std::optional<PageMove> move = claimFromPage(tool, progress, QStringLiteral("Update"), QStringLiteral("update"),
        [this](const ApplicationManagerModelLocalEntry& entry) { return entry.getDefaultUpdateItem(true, m_localApplications); });
    if (move.has_value())
        updateApplication(move->entry, move->target, progress, false);
}

// Updates one entry whose claim the caller already holds. The target's application type decides
// the path: the same type is updated by doUpdateApplication, another type goes to supersede.
void ToolUpdater::updateApplication(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    // The guard is set before any work, so the feed is rescanned on both paths, whatever the
    // install's outcome.
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    const RemoteFeedItem target = update.getRemoteItem();
    // The last argument is the number of patches: an update without a patch set is counted with 0,
    // one made of three patches with 3.
    m_statistics->event_UpdateTool(entry.getLocalItem().getApplicationType(), entry.getRootItem().getBuild(), target.getBuild(), quiet,
        update.getPatches().has_value() ? update.getPatches()->getPatches().size() : 0);
    qDebug() << "Installing " << update;
    if (target.getApplicationType() == entry.getLocalItem().getApplicationType()) {
        doUpdateApplication(entry, update, progress, quiet);
        // doUpdateApplication deals with its own failures and returns normally, so this release is
        // reached after a failed or cancelled install too. An update into the entry's own channel
        // reserved nothing and is left alone.
        if (usesNewChannel(entry, update))
            m_localApplications->releaseChannel(update.getChannel());
        return;
    }
    supersede(entry, update, progress, quiet);
}

// The update belongs to another application type that supersedes the
// entry's: it goes into its own channel, which takes the old one's settings
// and place, and the old channel goes.
void ToolUpdater::supersede(const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    // The old item and its place in the order are read before anything changes, because both are
    // needed after the old tool has been uninstalled.
    const LocalFeedItem old = entry.getLocalItem();
    const int position = m_settingsManager->getSettings().getOrderingIndex(old.getApplicationType(), old.getChannelId());
    const Result<LocalFeedItem> installed = m_installer->doInstallItem(update, progress, false);
    // Leaving here keeps the old tool: its uninstall comes further down and is reached only with
    // the new build installed.
    if (!installed.ok) {
        // The user's own cancel is no error.
        if (progress->isCancelled()) {
            qInfo().noquote() << "The update was cancelled:" << installed.error;
            m_statistics->event_UpdateToolCancelled(
                old.getApplicationType(), entry.getRootItem().getBuild(), update.getRemoteItem().getBuild());
            return;
        }
        qCritical().noquote() << installed.error;
        // A quiet update still logs its failure and only spares the user the message.
        if (!quiet)
            m_actions.notifications()->showErrorMessage(installed.error);
        return;
    }
    const LocalFeedItem& newBuild = installed.value;
    // Handlers get the new build first and the old one second. A failure among them is logged and
    // does not stop the change-over, since the new build is already in place.
    const Result<void> notified = ToolActionContext::notifyHandlers(
        m_handlers, [&](ApplicationHandler* handler) { return handler->onApplicationChanged(newBuild, old); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;

    // The settings are read while the old tool is still installed, ahead of the uninstall below.
    const Result<QJsonObject> oldSettings = m_channelSettings->loadChannelSettings(old.getChannel());
    if (oldSettings.ok) {
        qInfo() << "Copying channel settings to superseded application";
        const Result<void> copied = m_channelSettings->saveChannelSettings(newBuild.getChannel(), oldSettings.value);
        if (!copied.ok)
            qWarning().noquote() << "Failed to copy channel settings:" << copied.error;
    } else {
        // Without old settings to copy, the new channel gets initial ones. The order value is
        // 2147483647, the largest a qint32 can hold, so no other qint32 value lies above it.
        // Automatic updates follow the user's setting for all tools.
        const ApplicationMajorVersion unpinned(QJsonObject { { QStringLiteral("order_value"), std::numeric_limits<qint32>::max() } });
        m_installer->initChannelSettings(newBuild, unpinned, m_settingsManager->getSettings().getAllToolsAutoUpdateEnabled());
    }
    // The old tool is removed last, once its successor is installed and has had its settings
    // written.
    m_remover->doUninstallApplication(entry, progress);
    const QString type = newBuild.getApplicationType();
    const QString channelId = newBuild.getChannelId();
    // The new channel takes over the index read at the start: if the old tool stood at index 2,
    // its successor is put at 2 in the "local" order.
    m_settingsManager->updateSettings(
        [&](SelfSettings& settings) { settings.setOrderingIndex(type, channelId, position, QStringLiteral("local")); });
}

// Installs an update through LocalApplications directly, then clears the build from the skipped
// ones, tells the handlers and finishes the install. Both updateApplication and updateAll use it.
// It neither rescans the feed nor releases a channel; those are left to the callers.
void ToolUpdater::doUpdateApplication(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    const Result<LocalFeedItem> installed = m_localApplications->install(update, progress, m_handlers);
    if (!installed.ok) {
        // A cancelled install also arrives as a failed result, so the progress is asked first. A
        // cancel is counted in the statistics and shown to nobody as an error.
        if (progress->isCancelled()) {
            m_statistics->event_UpdateToolCancelled(
                entry.getLocalItem().getApplicationType(), entry.getRootItem().getBuild(), update.getRemoteItem().getBuild());
            return;
        }
        qCritical().noquote() << installed.error;
        if (!quiet)
            m_actions.notifications()->showErrorMessage(installed.error);
        return;
    }
    qDebug() << "Application " << update << " installed";
    const LocalFeedItem& newBuild = installed.value;
    // Receivers connected directly run right here, before the skipped builds are cleared and the
    // handlers are told.
    emit onApplicationUpdated();

    const QString build = newBuild.getBuild();
    // A build that is now installed must not stay listed as skipped, so its number is taken out of
    // the channel's filter.
    const Result<void> unskipped = m_channelSettings->updateSettings(newBuild.getChannel(), [&build](QJsonObject& settings) {
        // A fixed key path with an update function cannot fail.
        (void)JsonEditor::updateArray(
            settings, { QStringLiteral("filter"), QStringLiteral("skipped_filter") }, [&build](QJsonArray& skipped) {
                // Going backwards keeps the remaining indexes valid while removing. With ["1",
                // "2", "2"] and build "2", indexes 2 and 1 are removed and "1" stays; going
                // forwards, the second "2" would slide into index 1 and be passed over.
                for (int i = skipped.size() - 1; i >= 0; --i) {
                    if (skipped.at(i).toString() == build)
                        skipped.removeAt(i);
                }
            });
    });
    if (!unskipped.ok)
        qWarning().noquote() << "Failed to clear the skipped build" << build << unskipped.error;
    const LocalFeedItem old = entry.getLocalItem();
    const Result<void> notified = ToolActionContext::notifyHandlers(
        m_handlers, [&](ApplicationHandler* handler) { return handler->onApplicationChanged(newBuild, old); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;
    // Recording the new active build is handed over as a function for the runner to call. It
    // captures newBuild by reference, which points into the local `installed`, so it must not be
    // kept beyond this call.
    m_postInstall->finishInstalled(
        newBuild, [this, &newBuild] { return m_activeHandler->onAppUpdate(newBuild); }, m_actions.notifications(), progress);
}

// Claims the tool as an update does, but installs through doUpdateLocalApplication, which writes
// new filter and automatic update settings for the channel.
void ToolUpdater::reinstallFromPage(const QJsonObject& tool, ActionProgress* progress)
{
    const std::optional<PageMove> move = claimFromPage(tool, progress, QStringLiteral("Re-install"), QStringLiteral("re-install"),
        [this](const ApplicationManagerModelLocalEntry& entry) { return entry.getDefaultUpdateItem(false, m_localApplications); });
    if (!move.has_value())
        return;
    const LocalFeedItem local = move->entry.getLocalItem();
    const InstallItem& update = move->target;
    // The guard is set only after the claim succeeded, so a refused request causes no rescan.
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    qDebug() << "Re-nstalling " << update;
    m_statistics->event_UpdateLocalTool(local.getApplicationType(), update.getRemoteItem().getBuild());
    doUpdateLocalApplication(update, progress);
}

// Installs through the installer and then gives the channel the settings of a managed tool. It
// serves the page's re-install and the detected tools in updateAll; the caller has to hold the
// claim and do the rescan.
void ToolUpdater::doUpdateLocalApplication(const InstallItem& update, ActionProgress* progress)
{
    const Result<LocalFeedItem> installed = m_installer->doInstallItem(update, progress, true);
    if (!installed.ok) {
        qCritical().noquote() << installed.error;
        // Only a real failure is shown to the user; a cancel goes to the statistics instead.
        if (progress->isCancelled())
            m_statistics->event_UpdateLocalToolCancelled(update.getRemoteItem().getApplicationType());
        else
            m_actions.notifications()->showErrorMessage(installed.error);
        return;
    }
    // The filter is made from the build that was actually installed and replaces any filter the
    // channel had, including the builds skipped in it. Other keys of the settings are kept.
    const QJsonObject filter = LocalApplicationsFilter::fromFeedItem(installed.value.getFeedItem()).toJSON();
    SettingsManager* settingsManager = m_settingsManager;
    const Result<void> written = m_channelSettings->updateSettings(installed.value.getChannel(), [&](QJsonObject& settings) {
        settings.insert(QStringLiteral("filter"), filter);
        settings.insert(QStringLiteral("install_automatically"), settingsManager->getSettings().getAllToolsAutoUpdateEnabled());
    });
    if (!written.ok)
        qCritical().noquote() << "Failed to write channel settings" << written.error;
}

// Updates the model's entries one after another, each under its own claim and progress, while the
// given progress stands for the whole run. A tool that is busy or fails does not stop the others.
void ToolUpdater::updateAll(const ApplicationManagerModel& model, ActionProgress* progress)
{
    progress->reset(ActionProgress::HIDDEN, 1);
    // This claim is for the run as a whole, so a second update-all is refused before it touches a
    // tool.
    if (!m_actions.pendingActions()->subscribeUpdateAll(progress).has_value()) {
        qCritical() << "Another update-all is running";
        m_actions.notifications()->showErrorMessage(QStringLiteral("Update all action is running"));
        return;
    }
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries()) {
        // This stops the run between two tools; a cancel during a tool's update reaches that tool
        // through the connection made below.
        if (progress->isCancelled())
            break;
        const std::optional<InstallItem> update = entry.getDefaultUpdateItem(false, m_localApplications);
        if (!update.has_value())
            continue;
        const bool newChannel = usesNewChannel(entry, *update);
        const LocalFeedItem local = entry.getLocalItem();
        // Another action may already hold this tool. The entry is then skipped, and a channel
        // reserved for its update is given back, as no install will use it.
        const std::optional<ActionProgress*> claimed
            = m_actions.pendingActions()->subscribe(local, QStringLiteral("Updating\u2026"), ActionProgress::INDETERMINATE, true);
        if (!claimed.has_value()) {
            qInfo().noquote() << "Update all: skip " + local.toDebugString() + " another action is pending";
            if (newChannel)
                m_localApplications->releaseChannel(update->getChannel());
            continue;
        }
        ActionProgress* entryProgress = ToolActionContext::adopt(*claimed, this);
        // Passes a cancel of the whole run on to the current tool. The queued connection makes the
        // call run in the event loop of the thread that entryProgress lives in, not in the thread
        // that emits the signal.
        connect(progress, &ActionProgress::cancelled, entryProgress, &ActionProgress::cancel, Qt::QueuedConnection);
        // The guard runs at the end of each round, so the feed is rescanned before the next entry
        // is looked at. It is declared after entryProgress, so the pointer it captures by
        // reference is still there, and deleteLater leaves the deletion to the event loop.
        const auto leaveEntry = qScopeGuard([&]() {
            m_localApplications->updateLocalFeed();
            entryProgress->deleteLater();
        });
        // A detected tool is installed the way a re-install is, which also writes its channel's
        // filter and automatic update settings. Other tools take the ordinary update path.
        if (entry.isDetected()) {
            doUpdateLocalApplication(*update, entryProgress);
        } else {
            doUpdateApplication(entry, *update, entryProgress, false);
            // The build is on disk now (or the install failed): the channel
            // needs no reservation either way.
            if (newChannel)
                m_localApplications->releaseChannel(update->getChannel());
        }
    }
}

// Installs the older build first and removes the current one after that, so a failed or cancelled
// install leaves the current build where it was.
void ToolUpdater::downgradeFromPage(const QJsonObject& tool, ActionProgress* progress)
{
    const std::optional<PageMove> move = claimFromPage(tool, progress, QStringLiteral("Update"), QStringLiteral("downgrade"),
        [](const ApplicationManagerModelLocalEntry& entry) { return entry.getDowngradeItem(); });
    if (!move.has_value())
        return;
    const ApplicationManagerModelLocalEntry& entry = move->entry;
    // The current item is copied up front because the statistics, the removal, the handlers and
    // the final skip all refer to the build being left.
    const LocalFeedItem current = entry.getLocalItem();
    const InstallItem& downgrade = move->target;
    const RemoteFeedItem target = downgrade.getRemoteItem();
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    qDebug() << "Installing " << downgrade;
    const QString type = current.getApplicationType();
    m_statistics->event_DowngradeTool(type, current.getBuild(), target.getBuild());

    const Result<LocalFeedItem> installed = m_localApplications->install(downgrade, progress, m_handlers);
    if (!installed.ok) {
        if (progress->isCancelled()) {
            m_statistics->event_DowngradeToolCancelled(type, current.getBuild(), target.getBuild());
            return;
        }
        qCritical().noquote() << installed.error;
        m_actions.notifications()->showErrorMessage(installed.error);
        return;
    }
    qDebug() << "Application " << downgrade << " installed";
    m_actions.notifications()->showInfoMessage(target.getPresentableFullNameAndVersion() + QStringLiteral(" installed"));
    const LocalFeedItem& older = installed.value;
    // Recording the active build always succeeds.
    (void)m_activeHandler->onAppRollback(current, older, false);
    // A failed removal is logged and shown but does not end the downgrade: the older build is
    // installed and active by now, so the handlers and the skip list still have to follow.
    const Result<void> removed = m_remover->removeBuild(current, progress);
    if (!removed.ok) {
        qWarning().noquote() << "Application " + current.toDebugString() + " FAILED to be removed for downgrade" << removed.error;
        m_actions.notifications()->showErrorMessage(QStringLiteral("Cannot uninstall the old version: ") + removed.error);
    }
    const Result<void> notified = ToolActionContext::notifyHandlers(
        m_handlers, [&](ApplicationHandler* handler) { return handler->onApplicationChanged(older, current); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;
    // The skip below makes the model rebuild. From the list of builds taken
    // before this downgrade, the history (whose newest build is the older one
    // now) would match no build and be started over; read the disk first.
    m_localApplications->updateLocalFeed();
    // The build just left is the one recorded as skipped, not the older one that was installed.
    skipUpdate(entry, current.getFeedItem());
}

// Checks that the tool can go back to a build still on disk and then runs the rollback under a
// claim. Unlike the page's other moves, it takes no progress from the caller; the claimed action
// supplies it.
void ToolUpdater::rollbackApplication(const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = m_actions.findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    const LocalFeedItem current = entry->getLocalItem();
    qInfo().noquote() << "Action: Rollback " + current.toDebugString();
    const int depth = m_settingsManager->getSettings().getChannelRollbackHistoryDepth();
    // There must be at least as many installed builds as the history depth: depth 3 with 2 builds
    // is refused, depth 2 with 2 builds passes if a rollback item exists. The second test is also
    // what lets rollback() read that item without checking.
    if (depth > entry->getInstalledItems().size() || !entry->getInstantRollbackItem().has_value()) {
        qCritical() << "Too few installed items to rollback";
        m_actions.notifications()->showErrorMessage(QStringLiteral("No items to rollback"));
        return;
    }
    // The entry is captured by value, so the action has its own copy and does not depend on this
    // method's local variables.
    m_actions.runClaimedOrTell(current, QStringLiteral("Rollback\u2026"), QStringLiteral("rollback"),
        [this, chosen = *entry](ActionProgress* progress) { rollback(chosen, progress); });
}

void ToolUpdater::rollback(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress)
{
    // The progress was handed to this method by the claimed action, so it is disposed of here,
    // after the rescan, on whichever path the method ends.
    const auto leave = qScopeGuard([this, progress]() {
        m_localApplications->updateLocalFeed();
        progress->deleteLater();
    });
    const LocalFeedItem current = entry.getLocalItem();
    // The item must be present; rollbackApplication checked the same entry before starting the
    // action.
    const LocalFeedItem target = *entry.getInstantRollbackItem();
    // Nothing needs installing, as the target is already on disk. The active build is switched to
    // it only when the current one was removed.
    const Result<void> removed = m_remover->removeBuild(current, progress);
    if (removed.ok) {
        qDebug().noquote() << "Application " + current.toDebugString() + " SUCCEEDED to be removed for rollback";
        // Recording the active build always succeeds.
        (void)m_activeHandler->onAppRollback(current, target, true);
    } else {
        qWarning().noquote() << "Application " + current.toDebugString() + " FAILED to be removed for rollback" << removed.error;
        const QString text = QStringLiteral("Cannot uninstall the old version: ") + removed.error;
        m_actions.notifications()->showErrorMessage(text);
        // The page shows the failure on the tool's row, by the action's id.
        progress->error(text);
    }
    const Result<void> notified = ToolActionContext::notifyHandlers(
        m_handlers, [&](ApplicationHandler* handler) { return handler->onApplicationChanged(target, current); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;
    skipUpdate(entry, current.getFeedItem());
    m_statistics->event_RollbackTool(current.getApplicationType(), current.getBuild(), target.getBuild());
}

void ToolUpdater::skipDefaultUpdateItem(const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = m_actions.findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    // No LocalApplications is passed, unlike in the update paths: only the build to skip is
    // wanted, nothing will be installed, and no channel is released afterwards.
    const std::optional<InstallItem> update = entry->getDefaultUpdateItem(false, nullptr);
    if (!update.has_value()) {
        m_actions.notifications()->showErrorMessage(QStringLiteral("Item to skip not found"));
        return;
    }
    skipUpdate(*entry, update->getRemoteItem());
}

// Adds a build to the channel's skipped ones. The downgrade and the rollback use it for the build
// they leave, skipDefaultUpdateItem for the build on offer.
void ToolUpdater::skipUpdate(const ApplicationManagerModelLocalEntry& entry, const RemoteFeedItem& build) const
{
    qInfo().noquote() << "Action: Skip update " + build.toDebugString();
    // A channel without a usable filter starts from an empty one; the next
    // load of its settings puts the channel's application type in.
    const Result<LocalApplicationsFilter> stored = LocalApplicationsFilter::fromSettingsJSON(entry.getSettings());
    LocalApplicationsFilter filter = stored.ok ? stored.value : LocalApplicationsFilter();
    filter.skipUpdate(build.getBuild());
    const QJsonObject filterJson = filter.toJSON();
    // The new filter is worked out from the settings held by the entry and replaces the stored
    // filter as a whole; the channel's other settings stay. A failed write is only logged, so
    // callers do not learn of it.
    const Result<void> written = m_channelSettings->updateSettings(
        entry.getLocalItem().getChannel(), [&filterJson](QJsonObject& settings) { settings.insert(QStringLiteral("filter"), filterJson); });
    if (!written.ok)
        qCritical().noquote() << "Failed to write channel settings" << written.error;
}
