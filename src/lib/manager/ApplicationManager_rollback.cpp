/*
 * Takes a tool back to an older build, or puts a build on its channel's skip list. A downgrade
 * installs the older build first and then removes the current one, while a rollback removes the
 * current build and falls back on one that is still installed. Both claim the channel before they
 * touch the disk, record the active build, tell the handlers, skip the build they left and scan
 * the disk again. The downgrade runs on the worker that runFromPage provides; the rollback does
 * its checks on the calling thread and starts a worker of its own.
 */
#include "manager/ApplicationManager.h"

#include "account/StatisticsManager.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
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

void ApplicationManager::downgradeApplication(const QJsonObject& tool)
{
    runFromPage(QStringLiteral("Downgrading\u2026"), tool, &ApplicationManager::downgradeFromPage);
}

void ApplicationManager::downgradeFromPage(const QJsonObject& tool, ActionProgress* progress)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    const LocalFeedItem current = entry->getLocalItem();
    qInfo().noquote() << "Action: Update " + current.toDebugString();
    const std::optional<InstallItem> downgrade = entry->getDowngradeItem();
    if (!downgrade.has_value()) {
        m_notifications->showErrorMessage(QStringLiteral("Item to install not found"));
        return;
    }
    const RemoteFeedItem target = downgrade->getRemoteItem();
    // Claims the channel under the progress that the runner made, so that no other action works on
    // it meanwhile. That progress stays the runner's and is not deleted here, unlike the one
    // rollback claims for itself.
    if (!m_pendingActions->subscribe(current, progress).has_value()) {
        tellBusy(QStringLiteral("downgrade"), target);
        return;
    }
    // Set up only after the claim: the returns above have changed nothing on disk, while from here
    // on even a failed or cancelled install may have.
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    qDebug() << "Installing " << *downgrade;
    const QString type = current.getApplicationType();
    m_statistics->event_DowngradeTool(type, current.getBuild(), target.getBuild());

    // The older build goes in before the current one is removed, so a failed or cancelled install
    // returns with the current build still in place.
    const Result<LocalFeedItem> installed = m_localApplications->install(*downgrade, progress, m_handlers);
    if (!installed.ok) {
        // A cancelled install also comes back as not ok. It is counted in the statistics but not
        // shown to the user as an error.
        if (progress->isCancelled()) {
            m_statistics->event_DowngradeToolCancelled(type, current.getBuild(), target.getBuild());
            return;
        }
        qCritical().noquote() << installed.error;
        m_notifications->showErrorMessage(installed.error);
        return;
    }
    qDebug() << "Application " << *downgrade << " installed";
    m_notifications->showInfoMessage(target.getPresentableFullNameAndVersion() + QStringLiteral(" installed"));
    const LocalFeedItem& older = installed.value;
    // Recording the active build always succeeds.
    (void)m_activeHandler->onAppRollback(current, older, false);
    const Result<void> removed = removeBuild(current, progress);
    if (!removed.ok) {
        qWarning().noquote() << "Application " + current.toDebugString() + " FAILED to be removed for downgrade" << removed.error;
        m_notifications->showErrorMessage(QStringLiteral("Cannot uninstall the old version: ") + removed.error);
    }
    const Result<void> notified
        = notifyApplication([&](ApplicationHandler* handler) { return handler->onApplicationChanged(older, current); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;
    // The skip below makes the model rebuild. From the list of builds taken
    // before this downgrade, the history (whose newest build is the older one
    // now) would match no build and be started over; read the disk first.
    m_localApplications->updateLocalFeed();
    // Skips the build just left: going from build 20 down to build 10 puts 20 on the channel's
    // skip list, so that it does not come straight back as the default update.
    skipUpdate(*entry, current.getFeedItem());
}

void ApplicationManager::rollbackApplication(const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    const LocalFeedItem current = entry->getLocalItem();
    qInfo().noquote() << "Action: Rollback " + current.toDebugString();
    // A depth of 3 with 2 installed builds is refused. With 3 installed builds the rollback goes
    // on, provided the entry also names an instant rollback item.
    const int depth = m_settingsManager->getSettings().getChannelRollbackHistoryDepth();
    if (depth > entry->getInstalledItems().size() || !entry->getInstantRollbackItem().has_value()) {
        qCritical() << "Too few installed items to rollback";
        m_notifications->showErrorMessage(QStringLiteral("No items to rollback"));
        return;
    }
    // The claim is made before the worker starts, so a second request for the same channel is
    // turned away at once and not after the first has begun removing files.
    const std::optional<ActionProgress*> claimed = claimProgressOrTell(current, QStringLiteral("Rollback\u2026"), QStringLiteral("rollback"));
    if (!claimed.has_value())
        return;
    // The worker gets its own copy of the entry, because the local one ends when this function
    // returns.
    const ApplicationManagerModelLocalEntry chosen = *entry;
    ActionProgress* progress = *claimed;
    WorkerThread::runInThread([this, chosen, progress]() { rollback(chosen, progress); });
}

void ApplicationManager::rollback(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress)
{
    // This function gives up the progress that rollbackApplication claimed. The scan comes first,
    // so the list of builds is current by the time the action is over.
    const auto leave = qScopeGuard([this, progress]() {
        m_localApplications->updateLocalFeed();
        progress->deleteLater();
    });
    const LocalFeedItem current = entry.getLocalItem();
    // Read without a test because rollbackApplication has checked the same entry for a rollback
    // item; another caller would have to do so too.
    const LocalFeedItem target = *entry.getInstantRollbackItem();
    const Result<void> removed = removeBuild(current, progress);
    if (removed.ok) {
        qDebug().noquote() << "Application " + current.toDebugString() + " SUCCEEDED to be removed for rollback";
        // Recording the active build always succeeds.
        (void)m_activeHandler->onAppRollback(current, target, true);
    } else {
        qWarning().noquote() << "Application " + current.toDebugString() + " FAILED to be removed for rollback" << removed.error;
        const QString text = QStringLiteral("Cannot uninstall the old version: ") + removed.error;
        m_notifications->showErrorMessage(text);
        // The page shows the failure on the tool's row, by the action's id.
        progress->error(text);
    }
    const Result<void> notified
        = notifyApplication([&](ApplicationHandler* handler) { return handler->onApplicationChanged(target, current); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationChanged:" << notified.error;
    skipUpdate(entry, current.getFeedItem());
    m_statistics->event_RollbackTool(current.getApplicationType(), current.getBuild(), target.getBuild());
}

void ApplicationManager::skipDefaultUpdateItem(const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    // No registry is passed, unlike in the update paths, which may get a newly allocated channel
    // and have to release it. Here only the remote build is read, and nothing is given back.
    const std::optional<InstallItem> update = entry->getDefaultUpdateItem(false, nullptr);
    if (!update.has_value()) {
        m_notifications->showErrorMessage(QStringLiteral("Item to skip not found"));
        return;
    }
    skipUpdate(*entry, update->getRemoteItem());
}

void ApplicationManager::skipUpdate(const ApplicationManagerModelLocalEntry& entry, const RemoteFeedItem& build) const
{
    qInfo().noquote() << "Action: Skip update " + build.toDebugString();
    // A channel without a usable filter starts from an empty one; the next
    // load of its settings puts the channel's application type in.
    const Result<LocalApplicationsFilter> stored = LocalApplicationsFilter::fromSettingsJSON(entry.getSettings());
    LocalApplicationsFilter filter = stored.ok ? stored.value : LocalApplicationsFilter();
    filter.skipUpdate(build.getBuild());
    const QJsonObject filterJson = filter.toJSON();
    // Only the "filter" key is replaced; the channel's other settings stay as updateSettings hands
    // them in.
    const Result<void> written = m_channelSettings->updateSettings(
        entry.getLocalItem().getChannel(), [&filterJson](QJsonObject& settings) { settings.insert(QStringLiteral("filter"), filterJson); });
    if (!written.ok)
        qCritical().noquote() << "Failed to write channel settings" << written.error;
}
