/*
 * Brings installed tools up to their default update, one at a time from the page or all in one
 * run. An update of the same application type goes through doUpdateApplication, one of another
 * type that comes through updateApplication goes through supersede, and a tool found outside the
 * install tree goes through doUpdateLocalApplication. Choosing the update may reserve a new
 * channel, and that reservation has to end on each path: doInstallItem ends it itself, while after
 * a direct install or a refused claim the caller releases it. Claims come before installs, and a
 * scan of the disk follows them.
 */
#include "manager/ApplicationManager.h"

#include "account/StatisticsManager.h"
#include "feeds/ApplicationMajorVersion.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/JsonEditor.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "install/ApplicationHandler.h"
#include "install/ApplicationPendingActions.h"
#include "install/InstallItem.h"
#include "install/LocalApplications.h"
#include "installed/ChannelSettingsManager.h"
#include "installed/LocalApplicationsActiveHandler.h"
#include "installed/LocalApplicationsFilter.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"

#include <QDebug>
#include <QScopeGuard>

#include <limits>

namespace {

// An update that goes into another channel than the entry's got that channel
// newly allocated by getDefaultUpdateItem.
bool usesNewChannel(const ApplicationManagerModelLocalEntry& entry, const InstallItem& update)
{
    // An update into channel B for an entry in channel A holds a reservation that someone has to
    // end; an update into A itself holds none, and releasing would be wrong.
    return update.getChannel() != entry.getLocalItem().getChannel();
}

} // namespace

void ApplicationManager::updateApplication(const QJsonObject& tool)
{
    runFromPage(QStringLiteral("Updating\u2026"), tool, &ApplicationManager::updateFromPage);
}

void ApplicationManager::updateFromPage(const QJsonObject& tool, ActionProgress* progress)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    qInfo().noquote() << "Action: Update " + entry->getLocalItem().toDebugString();
    // Passing the registry lets this call allocate a channel, so from here on each exit has to see
    // to the reservation.
    const std::optional<InstallItem> update = entry->getDefaultUpdateItem(true, m_localApplications);
    if (!update.has_value()) {
        m_notifications->showErrorMessage(QStringLiteral("Item to install not found"));
        return;
    }
    if (!m_pendingActions->subscribe(entry->getLocalItem(), progress).has_value()) {
        // The install step never sees this channel: give it back.
        if (usesNewChannel(*entry, *update))
            m_localApplications->releaseChannel(update->getChannel());
        tellBusy(QStringLiteral("update"), update->getRemoteItem());
        return;
    }
    // Not quiet, because the user asked for this update and is to be told when it fails.
    updateApplication(*entry, *update, progress, false);
}

void ApplicationManager::updateApplication(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    // Covers both branches below, and failed installs as well as finished ones.
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    const RemoteFeedItem target = update.getRemoteItem();
    // Sent before the install, so it counts attempts; a cancelled one is reported by a further
    // event. An update with three patches reports 3, one without a patch set reports 0.
    m_statistics->event_UpdateTool(entry.getLocalItem().getApplicationType(), entry.getRootItem().getBuild(), target.getBuild(), quiet,
        update.getPatches().has_value() ? update.getPatches()->getPatches().size() : 0);
    qDebug() << "Installing " << update;
    if (target.getApplicationType() == entry.getLocalItem().getApplicationType()) {
        doUpdateApplication(entry, update, progress, quiet);
        // doUpdateApplication installs through the registry directly and leaves the reservation
        // alone, so it ends here whether or not the install worked. The supersede branch needs no
        // such step, since doInstallItem ends the reservation itself.
        if (usesNewChannel(entry, update))
            m_localApplications->releaseChannel(update.getChannel());
        return;
    }
    supersede(entry, update, progress, quiet);
}

// The update belongs to another application type that supersedes the
// entry's: it goes into its own channel, which takes the old one's settings
// and place, and the old channel goes.
void ApplicationManager::supersede(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    const LocalFeedItem old = entry.getLocalItem();
    // Read before the uninstall below, which drops the old channel from the ordering. If the old
    // tool stood at index 2, the new one is put at index 2 in the last step.
    const int position = m_settingsManager->getSettings().getOrderingIndex(old.getApplicationType(), old.getChannelId());
    // Without notify, the install hooks do not run and the tool does not join the ordering yet:
    // the handlers hear of a change from old to new instead, and the place is set at the end.
    const Result<LocalFeedItem> installed = doInstallItem(update, progress, false);
    if (!installed.ok) {
        qCritical().noquote() << installed.error;
        // The old channel is still untouched here, so a failed or cancelled install leaves the
        // user with the tool they had. A cancelled one is counted and shows no message, even when
        // quiet is false.
        if (progress->isCancelled())
            m_statistics->event_UpdateToolCancelled(
                old.getApplicationType(), entry.getRootItem().getBuild(), update.getRemoteItem().getBuild());
        else if (!quiet)
            m_notifications->showErrorMessage(installed.error);
        return;
    }
    const LocalFeedItem& newBuild = installed.value;
    const Result<void> notified
        = notifyApplication([&](ApplicationHandler* handler) { return handler->onApplicationChanged(newBuild, old); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;

    // The settings have to be carried over while the old channel still exists. If they cannot be
    // loaded, the new channel gets first settings, with automatic installs following the choice
    // made for all tools.
    const Result<QJsonObject> oldSettings = m_channelSettings->loadChannelSettings(old.getChannel());
    if (oldSettings.ok) {
        qInfo() << "Copying channel settings to superseded application";
        const Result<void> copied = m_channelSettings->saveChannelSettings(newBuild.getChannel(), oldSettings.value);
        if (!copied.ok)
            qWarning().noquote() << "Failed to copy channel settings:" << copied.error;
    } else {
        const ApplicationMajorVersion unpinned(QJsonObject { { QStringLiteral("order_value"), std::numeric_limits<qint32>::max() } });
        initChannelSettings(newBuild, unpinned, m_settingsManager->getSettings().getAllToolsAutoUpdateEnabled());
    }
    // Comes after the install, the handlers and the settings, because each of them still needs the
    // old build or its channel.
    doUninstallApplication(entry, progress);
    const QString type = newBuild.getApplicationType();
    const QString channelId = newBuild.getChannelId();
    m_settingsManager->updateSettings(
        [&](SelfSettings& settings) { settings.setOrderingIndex(type, channelId, position, QStringLiteral("local")); });
}

void ApplicationManager::doUpdateApplication(
    const ApplicationManagerModelLocalEntry& entry, const InstallItem& update, ActionProgress* progress, bool quiet)
{
    // Installs straight through the registry, so the caller keeps two duties: holding the
    // channel's claim, and releasing a newly allocated channel afterwards.
    const Result<LocalFeedItem> installed = m_localApplications->install(update, progress, m_handlers);
    if (!installed.ok) {
        // Cancelling is the user's own choice, so it is counted and gives no message. A real
        // failure is logged in any case and shown unless quiet is set.
        if (progress->isCancelled()) {
            m_statistics->event_UpdateToolCancelled(
                entry.getLocalItem().getApplicationType(), entry.getRootItem().getBuild(), update.getRemoteItem().getBuild());
            return;
        }
        qCritical().noquote() << installed.error;
        if (!quiet)
            m_notifications->showErrorMessage(installed.error);
        return;
    }
    qDebug() << "Application " << update << " installed";
    const LocalFeedItem& newBuild = installed.value;
    emit onApplicationUpdated();

    const QString build = newBuild.getBuild();
    // A build that has just been installed must not stay on the skip list, where an earlier skip
    // or downgrade may have put it.
    const Result<void> unskipped = m_channelSettings->updateSettings(newBuild.getChannel(), [&build](QJsonObject& settings) {
        // A fixed key path with an update function cannot fail.
        (void)JsonEditor::updateArray(
            settings, { QStringLiteral("filter"), QStringLiteral("skipped_filter") }, [&build](QJsonArray& skipped) {
                // Walks from the end because removeAt shifts the later elements down, and a
                // forward walk would miss a neighbouring duplicate. With build 7 and the list 7,
                // 5, 7, index 2 goes, index 1 stays and index 0 goes, which leaves 5. An empty
                // list starts at -1 and skips the loop.
                for (int i = skipped.size() - 1; i >= 0; --i) {
                    if (skipped.at(i).toString() == build)
                        skipped.removeAt(i);
                }
            });
    });
    if (!unskipped.ok)
        qWarning().noquote() << "Failed to clear the skipped build" << build << unskipped.error;
    const LocalFeedItem old = entry.getLocalItem();
    const Result<void> notified
        = notifyApplication([&](ApplicationHandler* handler) { return handler->onApplicationChanged(newBuild, old); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;
    // Recording the active build always succeeds.
    (void)m_activeHandler->onAppUpdate(newBuild);
    // A failed step leaves the build installed; it is only logged.
    const Result<void> stepped = applyPostInstallStep(newBuild, progress);
    if (!stepped.ok)
        qWarning().noquote() << "Post install steps failed:" << stepped.error;
    // Reached even when handlers or post-install steps failed, as the build itself is installed.
    // quiet does not hold this message back.
    m_notifications->showInfoMessage(update.getRemoteItem().getPresentableFullNameAndVersion() + QStringLiteral(" installed"));
}

void ApplicationManager::updateLocalApplication(const QJsonObject& tool)
{
    runFromPage(QStringLiteral("Updating\u2026"), tool, &ApplicationManager::reinstallFromPage);
}

void ApplicationManager::reinstallFromPage(const QJsonObject& tool, ActionProgress* progress)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    const LocalFeedItem local = entry->getLocalItem();
    qInfo().noquote() << "Action: Re-install " + local.toDebugString();
    // As in updateFromPage, the registry is passed and a channel may be reserved for the new copy.
    const std::optional<InstallItem> update = entry->getDefaultUpdateItem(false, m_localApplications);
    if (!update.has_value()) {
        m_notifications->showErrorMessage(QStringLiteral("Item to install not found"));
        return;
    }
    if (!m_pendingActions->subscribe(local, progress).has_value()) {
        // The claim failed, so doInstallItem will not run and cannot end the reservation. Past
        // this point it does so for both outcomes, which is why nothing is released further down.
        if (usesNewChannel(*entry, *update))
            m_localApplications->releaseChannel(update->getChannel());
        tellBusy(QStringLiteral("re-install"), update->getRemoteItem());
        return;
    }
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    qDebug() << "Re-nstalling " << *update;
    m_statistics->event_UpdateLocalTool(local.getApplicationType(), update->getRemoteItem().getBuild());
    doUpdateLocalApplication(*update, progress);
}

void ApplicationManager::doUpdateLocalApplication(const InstallItem& update, ActionProgress* progress)
{
    // With notify, the install hooks run and the tool joins the ordering, as for a first install:
    // its channel is new and has no place to take over.
    const Result<LocalFeedItem> installed = doInstallItem(update, progress, true);
    if (!installed.ok) {
        qCritical().noquote() << installed.error;
        if (progress->isCancelled())
            m_statistics->event_UpdateLocalToolCancelled(update.getRemoteItem().getApplicationType());
        else
            m_notifications->showErrorMessage(installed.error);
        return;
    }
    const QJsonObject filter = LocalApplicationsFilter::fromFeedItem(installed.value.getFeedItem()).toJSON();
    SettingsManager* settingsManager = m_settingsManager;
    // Both keys are written in one update of the settings: the filter made from the build that was
    // really installed, and the automatic-install choice as it stands at that moment.
    const Result<void> written = m_channelSettings->updateSettings(installed.value.getChannel(), [&](QJsonObject& settings) {
        settings.insert(QStringLiteral("filter"), filter);
        settings.insert(QStringLiteral("install_automatically"), settingsManager->getSettings().getAllToolsAutoUpdateEnabled());
    });
    if (!written.ok)
        qCritical().noquote() << "Failed to write channel settings" << written.error;
}

void ApplicationManager::updateAllInstalledApplications()
{
    qInfo() << "Action: Update All";
    // The completion is empty because the entries report their own outcomes while updateAll runs.
    executeUnderUpToDateModel(
        QStringLiteral("Updating all\u2026"),
        [this](ApplicationManagerModel& model, ActionProgress* progress) { updateAll(model, progress); },
        [](const Result<void>&, ActionProgress*) {});
}

void ApplicationManager::updateAll(const ApplicationManagerModel& model, ActionProgress* progress)
{
    // The progress of the whole run stays hidden, and each tool claimed below gets a visible one
    // of its own. The hidden one serves to guard against a second run and to pass on a cancel.
    progress->reset(ActionProgress::HIDDEN, 1);
    if (!m_pendingActions->subscribeUpdateAll(progress).has_value()) {
        qCritical() << "Another update-all is running";
        m_notifications->showErrorMessage(QStringLiteral("Update all action is running"));
        return;
    }
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries()) {
        // Stops the run between two tools. The tool being installed at that moment is reached by
        // the signal connection made below.
        if (progress->isCancelled())
            break;
        const std::optional<InstallItem> update = entry.getDefaultUpdateItem(false, m_localApplications);
        if (!update.has_value())
            continue;
        const bool newChannel = usesNewChannel(entry, *update);
        const LocalFeedItem local = entry.getLocalItem();
        const std::optional<ActionProgress*> claimed
            = m_pendingActions->subscribe(local, QStringLiteral("Updating\u2026"), ActionProgress::INDETERMINATE, true);
        // A busy tool does not stop the run. It is passed over, and a channel reserved for it is
        // given back first, since no install will use it.
        if (!claimed.has_value()) {
            qInfo().noquote() << "Update all: skip " + local.toDebugString() + " another action is pending";
            if (newChannel)
                m_localApplications->releaseChannel(update->getChannel());
            continue;
        }
        // The progress has to move before the connection matters: a queued call is delivered by
        // the event loop of the receiver's thread, and this worker is busy in the loop and would
        // not deliver the cancel until too late.
        ActionProgress* entryProgress = adopt(*claimed);
        connect(progress, &ActionProgress::cancelled, entryProgress, &ActionProgress::cancel, Qt::QueuedConnection);
        // Runs at the end of each round, after any release of the channel below. The disk is
        // scanned before the progress goes, so the registry knows the new build when the tool's
        // action ends.
        const auto leaveEntry = qScopeGuard([&]() {
            m_localApplications->updateLocalFeed();
            entryProgress->deleteLater();
        });
        // A detected tool goes through doInstallItem, which ends the reservation itself; the other
        // branch has to do it by hand.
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

ActionProgress* ApplicationManager::adopt(ActionProgress* progress) const
{
    // Qt lets an object be moved only from the thread it lives on, so this has to be called there,
    // right after the claim. On the manager's thread, queued cancels and deleteLater are handled
    // while the worker is still installing. A progress that is already there is left as it is.
    if (progress->thread() != thread())
        progress->moveToThread(thread());
    return progress;
}
