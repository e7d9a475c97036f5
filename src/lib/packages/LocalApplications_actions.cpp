/*
 * Carries out installs, removals, clean-ups and runs of tools by handing each to an action object
 * and passing back what it gives. Installing takes the longest path: the install location is
 * checked, the feed derives the target folder from the channel and the remote entry, the installer
 * action runs, and the feed is refreshed for that folder to yield the returned item. The first
 * error ends that path and comes back as a result.
 */
#include "packages/LocalApplications.h"

#include "foundation/FolderTrust.h"
#include "inventory/LocalApplicationsFeed.h"
#include "packages/ApplicationCleanUpAction.h"
#include "packages/ApplicationInstallerAction.h"
#include "packages/ApplicationRemoveBuildAction.h"
#include "packages/ApplicationRunAction.h"
#include "packages/ApplicationUninstallAction.h"
#include "packages/InstallItem.h"

#include <QDebug>

Result<LocalFeedItem> LocalApplications::install(
    const InstallItem& item, ActionProgress* progress, const QList<ApplicationHandler*>& handlers)
{
    // Must come before the installer action: a refused location then ends the install before that
    // action is even built.
    const Result<void> trusted = checkInstallLocation();
    if (!trusted.ok)
        return errorResult(trusted.error);
    const LocalChannel channel = item.getChannel();
    const RemoteFeedItem entry = item.getRemoteItem();
    // Type and build come from the feed and name folders: they must stay inside the install tree.
    const Result<QString> installDirectory = m_feed->getCheckedInstallDir(channel.getChannelId(), entry);
    if (!installDirectory.ok)
        return errorResult(installDirectory.error);
    const QString markerFile = LocalFeedItem::getFeedItemFile(installDirectory.value);

    const InstallResult result
        = ApplicationInstallerAction(entry, item.getPatches(), installDirectory.value, markerFile, progress, m_settings, handlers).start();
    // A failed install that tried patches still tells how the patches did.
    if (result.getPatchDetails() != PatchOutcome::NOT_PATCHED)
        m_statistics->event_PatchResult(entry.getApplicationType(), result.getPatchDetails() == PatchOutcome::PATCHED);
    const Result<void> installed = result.getResult();
    if (!installed.ok)
        return errorResult(installed.error);

    // By now the installer has succeeded, so an error from here gets its own prefix, which tells a
    // failed scan from a failed install.
    const Result<LocalFeedItem> read = m_feed->refreshItem(channel, installDirectory.value, entry);
    if (!read.ok)
        return errorResult(QStringLiteral("Failed to scan installed apps. ") + read.error);
    return read;
}

Result<void> LocalApplications::uninstall(const LocalFeedItem& item, ActionProgress* progress)
{
    qInfo() << "Uninstalling " << item;
    return ApplicationUninstallAction(item, progress).start();
}

Result<void> LocalApplications::removeBuild(const LocalFeedItem& item, ActionProgress* progress, const std::function<void()>& callback)
{
    qInfo() << "Removing build " << item;
    return ApplicationRemoveBuildAction(item, callback, progress).start();
}

Result<void> LocalApplications::cleanUp(const QList<LocalFeedItem>& items, ActionProgress* progress, const QList<QString>& keepDirectories,
    const std::function<void(const LocalFeedItem&)>& callback)
{
    return ApplicationCleanUpAction(items, keepDirectories, callback, progress).start();
}

ApplicationRunAction* LocalApplications::run(const LocalFeedItem& item)
{
    // Only built here, not started, unlike the actions above, whose start() has returned before
    // the caller gets a result. The caller receives the raw pointer from new.
    return new ApplicationRunAction(item, m_channelSettings, m_feed->getInstallRoot());
}

Result<void> LocalApplications::checkInstallLocation() const { return FolderTrust::checkInstallLocation(m_feed->getInstallRoot()); }
