/*
 * Uninstalls whole channels and deletes builds that are no longer wanted. An uninstall finds the
 * tool's local entry, checks that its folder can be removed, claims the tool, and only after the
 * removal succeeds forgets its ordering and history. A purge runs on a worker over a copy of the
 * model, claims one channel at a time, and lets LocalApplications delete what is not on a list of
 * kept directories. Hook failures are only logged. The local feed is rescanned after claimed work,
 * whether it succeeded or not.
 */
#include "manager/ToolRemover.h"

#include "account/StatisticsManager.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/FileUtils.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/ApplicationRemoveBuildAction.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

namespace {

// The install directories a purge keeps: the current build, then the
// instant-rollback build, then the most recently active others, up to depth.
QList<QString> keptDirectories(const ApplicationManagerModelLocalEntry& entry, const QList<LocalFeedItem>& byRecentActivity, int depth)
{
    // The current build is kept whatever the depth. With current A, instant-rollback B, activity
    // order C, A, D and depth 3, the list grows to A, B, C and stops before D; with depth 1 it is
    // A alone.
    QList<QString> kept { entry.getLocalItem().getInstallDir() };
    const std::optional<LocalFeedItem> instant = entry.getInstantRollbackItem();
    // Tests the depth itself, because the limit in the loop below comes too late to keep this
    // build out at depth 1.
    if (depth >= 2 && instant.has_value() && !kept.contains(instant->getInstallDir()))
        kept.append(instant->getInstallDir());
    for (const LocalFeedItem& build : byRecentActivity) {
        if (kept.size() >= depth)
            break;
        if (!kept.contains(build.getInstallDir()))
            kept.append(build.getInstallDir());
    }
    return kept;
}

} // namespace

// The pointers are borrowed and used without a null check, so they must be set and outlive this
// object.
ToolRemover::ToolRemover(const Dependencies& dependencies, QObject* parent)
    : QObject(parent)
    , m_actions(dependencies.actions)
    , m_localApplications(dependencies.localApplications)
    , m_progressManager(dependencies.progressManager)
    , m_settingsManager(dependencies.settingsManager)
    , m_statistics(dependencies.statistics)
    , m_handlers(dependencies.handlers)
    , m_activeHandler(dependencies.activeHandler)
{
}

// The lookup and the folder check come before the claim, so a tool that cannot be removed is
// reported without showing an uninstall progress.
void ToolRemover::uninstallApplication(const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = m_actions.findLocalEntryOrTell(tool);
    if (!entry.has_value())
        return;
    const LocalFeedItem item = entry->getLocalItem();
    qInfo().noquote() << "Action: Uninstall " + item.toDebugString();
    // A tool installed by other means may live where the user may not write.
    const bool removable = m_uninstallCheck ? m_uninstallCheck(item) : ApplicationRemoveBuildAction::canBeUninstalled(item);
    if (!removable) {
        const QString error = QStringLiteral("Cannot uninstall ") + item.getFeedItem().getPresentableFullNameAndVersion()
            + QStringLiteral(": its folder ") + item.getInstallDir() + QStringLiteral(" or the folder above it is not writable");
        qWarning().noquote() << error;
        m_actions.notifications()->showErrorMessage(error);
        return;
    }
    // The entry is copied into the callback, which therefore does not depend on this method's
    // locals.
    m_actions.runClaimedOrTell(
        item, QStringLiteral("Uninstalling\u2026"), QStringLiteral("uninstall"), [this, chosen = *entry](ActionProgress* progress) {
            // Covers the early return in doUninstallApplication as well: the feed is rescanned and
            // the progress deleted after a failed removal too.
            const auto leave = qScopeGuard([this, progress]() {
                m_localApplications->updateLocalFeed();
                progress->deleteLater();
            });
            doUninstallApplication(chosen, progress);
        });
}

// An empty function brings back the default test.
void ToolRemover::setUninstallCheck(const std::function<bool(const LocalFeedItem&)>& check) { m_uninstallCheck = check; }

// The removal from disk comes first. If it fails, the ordering, statistics, hooks and history stay
// untouched, so the tool remains listed and can be uninstalled again.
void ToolRemover::doUninstallApplication(const ApplicationManagerModelLocalEntry& entry, ActionProgress* progress)
{
    const LocalFeedItem item = entry.getLocalItem();
    const Result<void> removed = m_localApplications->uninstall(item, progress);
    if (!removed.ok) {
        qWarning().noquote() << "Failed to uninstall " + entry.getRootItem().getPresentableFullNameAndVersion() << removed.error;
        m_actions.notifications()->showErrorMessage(removed.error);
        return;
    }
    const QString type = item.getApplicationType();
    const QString channelId = item.getChannelId();
    // The kind picks the ordering the tool is in: installs add theirs as "local", while detected
    // tools are under "manual".
    const QString kind = entry.isDetected() ? QStringLiteral("manual") : QStringLiteral("local");
    m_settingsManager->updateSettings([&](SelfSettings& settings) { settings.removeItemFromOrdering(type, channelId, kind); });
    m_statistics->event_UninstallTool(type, entry.getRootItem().getBuild());
    const Result<void> notified = ToolActionContext::notifyHandlers(
        m_handlers, [&item](ApplicationHandler* handler) { return handler->onApplicationUninstalled(item); });
    if (!notified.ok)
        qWarning().noquote() << "Handlers failed on onApplicationUninstalled:" << notified.error;
    // Forgetting the channel's history always succeeds.
    (void)m_activeHandler->onAppRemoved(item);
}

// The callback holds its own copy of the build, so the hooks can still be told about it after the
// removal. Their failure does not change the returned result.
Result<void> ToolRemover::removeBuild(const LocalFeedItem& build, ActionProgress* progress)
{
    return m_localApplications->removeBuild(build, progress, [this, build]() {
        const Result<void> notified = ToolActionContext::notifyHandlers(
            m_handlers, [&build](ApplicationHandler* handler) { return handler->onApplicationRemoved(build); });
        if (!notified.ok)
            qWarning().noquote() << "Handlers failed on onApplicationRemoved:" << notified.error;
    });
}

// Just the removal from disk: unlike doUninstallApplication it leaves ordering, statistics, hooks
// and history alone.
Result<void> ToolRemover::runUninstallAction(const LocalFeedItem& item, ActionProgress* progress)
{
    return m_localApplications->uninstall(item, progress);
}

// The list may include builds that must stay: purgeChannel passes all of a channel's builds and
// relies on protectedDirectories to spare the kept ones.
Result<void> ToolRemover::runCleanUpAction(
    const QList<LocalFeedItem>& builds, const QList<QString>& protectedDirectories, ActionProgress* progress)
{
    return m_localApplications->cleanUp(builds, progress, protectedDirectories, [this](const LocalFeedItem& build) {
        const Result<void> notified = ToolActionContext::notifyHandlers(
            m_handlers, [&build](ApplicationHandler* handler) { return handler->onApplicationRemoved(build); });
        if (!notified.ok)
            qWarning().noquote() << "Handlers failed on onApplicationRemoved:" << notified.error;
    });
}

// Returns at once. The worker uses this object, which must therefore outlive the purge.
void ToolRemover::purgeOldVersions(bool silent)
{
    WorkerThread::runInThread([this, silent]() { purge(silent); });
}

void ToolRemover::purge(bool silent)
{
    qInfo() << "Action: purge old versions";
    // A copy keeps the list of channels steady while the purge runs, even though each channel's
    // clean-up rescans the local feed.
    const ApplicationManagerModel model = m_actions.modelHolder()->modelCopy();
    const ActionProgress::ProgressType type = silent ? ActionProgress::HIDDEN : ActionProgress::INFERIOR;
    ActionProgress* progress = ToolActionContext::adopt(
        m_progressManager->createProgress(QStringLiteral("Removing the older versions\u2026"), type, true), this);
    // Only one purge runs at a time. This exit deletes the progress itself because the guard that
    // does so is created further down, after the claim.
    if (!m_actions.pendingActions()->subscribePurgeOld(progress).has_value()) {
        qCritical() << "Another purge action is running";
        if (!silent)
            m_actions.notifications()->showErrorMessage(QStringLiteral("Purge old versions action is running"));
        progress->deleteLater();
        return;
    }
    const auto leave = qScopeGuard([this, progress]() {
        m_localApplications->updateLocalFeed();
        progress->deleteLater();
    });
    // The background run keeps as many builds as the rollback history setting asks for; the user's
    // run keeps just the current one. Of builds A (current), B and C, the user's run removes B and
    // C.
    const int depth = silent ? m_settingsManager->getSettings().getChannelRollbackHistoryDepth() : 1;
    Purged purged;
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries()) {
        // A cancel ends the loop but not the method: channels already purged stay in the totals,
        // and the user still gets the signal.
        if (progress->isCancelled())
            break;
        if (entry.isDetected())
            continue;
        const Purged channel = purgeChannel(entry, progress, silent, depth);
        purged.builds << channel.builds;
        purged.bytes += channel.bytes;
    }
    // The user who asked learns what went and what it freed.
    if (!silent)
        emit oldVersionsRemoved(purged.builds, purged.bytes);
}

// Must select the same builds as keptDirectories at depth 1, or the user confirms a different list
// from the one removed. It claims nothing, so a later purge may still skip a channel that has
// become busy.
QStringList ToolRemover::getOldVersions() const
{
    QStringList builds;
    for (const ApplicationManagerModelLocalEntry& entry : m_actions.modelHolder()->modelCopy().getLocalEntries()) {
        if (entry.isDetected())
            continue;
        // What purgeChannel removes at depth 1: everything but the current build.
        const QList<QString> kept { entry.getLocalItem().getInstallDir() };
        for (const LocalFeedItem& build : entry.getInstalledItems())
            if (!kept.contains(build.getInstallDir()))
                builds << build.getFeedItem().getPresentableFullNameAndVersionAndBuild();
    }
    return builds;
}

// Returns an empty result when there is nothing to remove or the channel is busy. A silent run
// also returns an empty one, since it measures no sizes.
ToolRemover::Purged ToolRemover::purgeChannel(
    const ApplicationManagerModelLocalEntry& entry, ActionProgress* purgeProgress, bool silent, int depth)
{
    const QList<LocalFeedItem> builds = entry.getInstalledItems();
    // With two builds and depth 2 nothing can go, so the channel is not claimed at all.
    if (builds.size() <= depth)
        return {};
    const QList<QString> kept = keptDirectories(entry, m_activeHandler->sortByRecentActivity(builds), depth);
    const LocalFeedItem item = entry.getLocalItem();
    const std::optional<ActionProgress*> claimed = m_actions.pendingActions()->subscribe(
        item, QStringLiteral("Deleting old versions\u2026"), silent ? ActionProgress::HIDDEN : ActionProgress::INFERIOR, true);
    // A busy channel is skipped without a message to the user, so it does not hold up the others.
    if (!claimed.has_value()) {
        qInfo().noquote() << "Purge old versions: skip " + item.toDebugString() + " another action is pending";
        return {};
    }
    ActionProgress* progress = ToolActionContext::adopt(*claimed, this);
    // Cancelling the whole purge also cancels the channel in progress. The queued connection runs
    // the cancel in the thread that progress belongs to, not in the one that emits the signal.
    connect(purgeProgress, &ActionProgress::cancelled, progress, &ActionProgress::cancel, Qt::QueuedConnection);
    const auto leave = qScopeGuard([this, progress]() {
        m_localApplications->updateLocalFeed();
        progress->deleteLater();
    });
    // Measured before, counted once gone.
    QHash<QString, qint64> sizes;
    if (!silent)
        for (const LocalFeedItem& build : builds)
            if (!kept.contains(build.getInstallDir()))
                sizes.insert(build.getInstallDir(), getDirectorySize(build.getInstallDir()));
    // An error does not end the method, because some builds may be gone already; the loop below
    // finds out which.
    const Result<void> cleaned = runCleanUpAction(builds, kept, progress);
    if (!cleaned.ok && !silent)
        m_actions.notifications()->showErrorMessage(cleaned.error);
    Purged purged;
    for (const LocalFeedItem& build : builds) {
        // Skips kept builds, which were never measured, and builds whose directory still exists.
        // If B took 300 bytes and is gone while C with 200 is still there, the result is B and 300
        // bytes.
        if (!sizes.contains(build.getInstallDir()) || QFileInfo::exists(build.getInstallDir()))
            continue;
        purged.builds << build.getFeedItem().getPresentableFullNameAndVersionAndBuild();
        purged.bytes += sizes.value(build.getInstallDir());
    }
    return purged;
}
