/*
 * Puts a tool build into a channel and brings settings, hooks and statistics in line with it. A
 * request passes through fixed stages: its type and build are marked as running, a channel is
 * reserved, the install is claimed with the pending actions, and only then does the build go in.
 * Both entry points hand over to doInstallItem, which ends the channel's reservation, and then
 * write the channel's first settings. The set of running installs is shared between threads under
 * a mutex, and scope guards clear its marks on the way out.
 */
#include "manager/ToolInstaller.h"

#include "account/StatisticsManager.h"
#include "feeds/ApplicationMajorVersion.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "inventory/LocalApplicationsFilter.h"
#include "manager/PostInstallStepRunner.h"
#include "manager/ToolActionContext.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelJSON.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/InstallItem.h"
#include "packages/LocalApplications.h"

#include <QDebug>
#include <QMutexLocker>
#include <QScopeGuard>

#include <limits>

namespace {

// The channel is not part of the key, because the mark is set before a channel exists. Type "A"
// with build "1.2" gives "A$$1.2" for both entry points, so they refuse each other's duplicates.
QString runningInstallKey(const RemoteFeedItem& entry) { return entry.getApplicationType() + QStringLiteral("$$") + entry.getBuild(); }

} // namespace

// The pointers are borrowed: the class does not delete them and uses them without a null check, so
// they must be set and outlive it.
ToolInstaller::ToolInstaller(const Dependencies& dependencies, QObject* parent)
    : QObject(parent)
    , m_localApplications(dependencies.localApplications)
    , m_pendingActions(dependencies.pendingActions)
    , m_notifications(dependencies.notifications)
    , m_progressManager(dependencies.progressManager)
    , m_settingsManager(dependencies.settingsManager)
    , m_channelSettings(dependencies.channelSettings)
    , m_statistics(dependencies.statistics)
    , m_handlers(dependencies.handlers)
    , m_activeHandler(dependencies.activeHandler)
    , m_postInstall(dependencies.postInstall)
{
}

// Installs read the hook without a lock, so it has to be set before the first one starts.
void ToolInstaller::setChannelAllocatedHook(const std::function<void(const LocalChannel&)>& hook) { m_channelAllocatedHook = hook; }

// Runs the whole install on the calling thread and reports through progress, which stays the
// caller's to delete. The order matters: the build is marked before a channel is allocated, and
// the agreement is checked before anything is counted or installed.
void ToolInstaller::installFromModel(
    ApplicationManagerModel& model, ActionProgress* progress, const QJsonObject& tool, const QJsonObject& item)
{
    // A refusal shows on the tool's row as well as in a notification.
    const auto refuse = [this, progress](const QString& text) {
        m_notifications->showErrorMessage(text);
        progress->error(text);
    };
    const std::optional<ApplicationManagerModelRemoteEntry> entry = model.findRemoteEntry(tool);
    if (!entry.has_value()) {
        refuse(QStringLiteral("Item not found"));
        return;
    }
    // A second request for a build that is being installed (a double click)
    // is refused before it takes a channel.
    const std::optional<RemoteFeedItem> requested = ApplicationManagerModelJSON::readRemoteFeedItemJSON(item);
    // An item that cannot be read falls back to the entry's root item, so there is always a build
    // to mark as running.
    const RemoteFeedItem requestedItem = requested.has_value() ? *requested : entry->getRootItem();
    if (!beginInstallOf(requestedItem)) {
        qCritical().noquote() << ToolActionContext::busyError(QStringLiteral("install"), requestedItem);
        refuse(ToolActionContext::busyError(QStringLiteral("install"), requestedItem));
        return;
    }
    // Created only after beginInstallOf succeeded, so a refused request cannot clear the mark of
    // the install that is running. Guards run in reverse order: the channel below is given up
    // before the same build may be requested again.
    const auto finished = qScopeGuard([&]() { endInstallOf(requestedItem); });

    const Result<LocalChannel> channel = m_localApplications->allocNewChannel(entry->getRootItem());
    if (!channel.ok) {
        refuse(channel.error);
        return;
    }
    if (m_channelAllocatedHook)
        m_channelAllocatedHook(channel.value);
    // Every way out before the install step claims the channel gives it up.
    bool handedToInstall = false;
    const auto giveUp = qScopeGuard([&]() {
        if (!handedToInstall)
            m_localApplications->releaseChannel(channel.value);
    });

    const std::optional<InstallItem> installItem = entry->findInstallItem(channel.value, item);
    if (!installItem.has_value()) {
        refuse(QStringLiteral("Cannot find item to install"));
        return;
    }
    const RemoteFeedItem remoteItem = installItem->getRemoteItem();
    // The attempt ends here, channel and mark included. The signal carries the same tool and item,
    // so that the install can be requested again from the start.
    if (isLicenseAgreementPending(remoteItem)) {
        emit askToAcceptLicenseAgreement(tool, item);
        return;
    }

    m_statistics->event_InstallTool(remoteItem.getApplicationType(), remoteItem.getBuild());
    // Set before the call because doInstallItem releases the channel itself, whether it succeeds
    // or fails; the guard would otherwise release it a second time.
    handedToInstall = true;
    const Result<LocalFeedItem> installed = doInstallItem(*installItem, progress, true);
    if (installed.ok) {
        // A missing level in this path yields an empty object, not an error, so the version may be
        // built from an empty object.
        const ApplicationMajorVersion selected(tool.value(QStringLiteral("stable"))
                                                   .toObject()
                                                   .value(QStringLiteral("feed_item"))
                                                   .toObject()
                                                   .value(QStringLiteral("major_version"))
                                                   .toObject());
        initChannelSettings(installed.value, selected, m_settingsManager->getSettings().getAllToolsAutoUpdateEnabled());
        return;
    }
    qCritical().noquote() << installed.error;
    // A cancelled install is logged and counted but shows no error. Its install event was already
    // sent, so it counts under both events.
    if (progress->isCancelled()) {
        m_statistics->event_InstallToolCancelled(remoteItem.getApplicationType(), remoteItem.getBuild());
        return;
    }
    refuse(installed.error);
}

// An entry without an agreement node, or without "is_required", needs no acceptance. Acceptance is
// looked up by the agreement's full text, not by tool or build.
bool ToolInstaller::isLicenseAgreementPending(const RemoteFeedItem& entry) const
{
    const QJsonObject agreement = entry.getLicenseAgreementNode();
    if (!agreement.value(QStringLiteral("is_required")).toBool(false))
        return false;
    return !m_settingsManager->getSettings().isLicenseAgreementAccepted(agreement.value(QStringLiteral("full_html")).toString());
}

// The lookup and the insert share one lock, so of two simultaneous requests for a build just one
// gets true. Call endInstallOf only after a true result.
bool ToolInstaller::beginInstallOf(const RemoteFeedItem& entry)
{
    QMutexLocker locker(&m_runningInstallsGuard);
    const QString key = runningInstallKey(entry);
    if (m_runningInstalls.contains(key))
        return false;
    m_runningInstalls.insert(key);
    return true;
}

void ToolInstaller::endInstallOf(const RemoteFeedItem& entry)
{
    QMutexLocker locker(&m_runningInstallsGuard);
    m_runningInstalls.remove(runningInstallKey(entry));
}

Result<LocalFeedItem> ToolInstaller::doInstallItem(const InstallItem& installItem, ActionProgress* progress, bool notify)
{
    qInfo().noquote() << "Action: Install " + installItem.toDebugString();
    // The claim comes before the release, so there is no moment at which the channel is neither
    // reserved nor claimed and another install could be given it.
    const std::optional<ActionProgress*> claimed = m_pendingActions->subscribe(installItem, progress);
    // Claimed, the key keeps the channel; refused, the install gives it up.
    m_localApplications->releaseChannel(installItem.getChannel());
    if (!claimed.has_value())
        return errorResult(ToolActionContext::busyError(QStringLiteral("install"), installItem.getRemoteItem()));
    // Set up after the claim, so a refused install causes no rescan. A failed install still does,
    // since it may have changed the disk.
    const auto rescan = qScopeGuard([this]() { m_localApplications->updateLocalFeed(); });
    qDebug() << "Installing " << installItem;

    const Result<LocalFeedItem> installed = m_localApplications->install(installItem, progress, m_handlers);
    if (!installed.ok)
        return installed;
    qDebug() << "Application " << installItem << " installed";
    const LocalFeedItem& item = installed.value;

    if (notify) {
        // The build is already installed at this point, so a failing hook is only logged and the
        // result stays a success.
        const Result<void> notified = ToolActionContext::notifyHandlers(
            m_handlers, [&item](ApplicationHandler* handler) { return handler->onApplicationInstalled(item); });
        if (!notified.ok)
            qWarning().noquote() << "Handlers failed on onApplicationInstalled:" << notified.error;
        const QString type = item.getApplicationType();
        const QString channelId = item.getChannelId();
        // ToolRemover takes the entry out again by the same type, channel and kind, so "local"
        // must match on both sides.
        m_settingsManager->updateSettings(
            [type, channelId](SelfSettings& settings) { settings.addItemToOrdering(type, channelId, false, QStringLiteral("local")); });
    }
    // Runs without notify too. The callback refers to the local result, so it is valid only until
    // this method returns.
    m_postInstall->finishInstalled(
        item, [this, &item] { return m_activeHandler->onAppInstalled(item); }, m_notifications, progress);
    return installed;
}

void ToolInstaller::initChannelSettings(
    const LocalFeedItem& installed, const ApplicationMajorVersion& selectedMajorVersion, bool installAutomatically) const
{
    LocalApplicationsFilter filter = LocalApplicationsFilter::fromFeedItem(installed);
    const ApplicationMajorVersion installedMajorVersion = installed.getFeedItem().majorVersion();
    if (ApplicationMajorVersion::compareByVersion(selectedMajorVersion, installedMajorVersion))
        filter.toggleVersionFilter(installedMajorVersion);
    const QJsonObject filterJson = filter.toJSON();
    // Only these two keys are set; others already in the channel's settings stay. A failed write
    // is logged and leaves the tool installed.
    const Result<void> written = m_channelSettings->updateSettings(installed.getChannel(), [&](QJsonObject& settings) {
        settings.insert(QStringLiteral("filter"), filterJson);
        settings.insert(QStringLiteral("install_automatically"), installAutomatically);
    });
    if (!written.ok)
        qCritical().noquote() << "Failed to write channel settings" << written.error;
}

// Works without a page model or a tool row: failures go to notifications, and the progress is
// created and deleted here.
void ToolInstaller::installDriftelItem(const RemoteFeedItem& item)
{
    if (!beginInstallOf(item)) {
        qCritical().noquote() << ToolActionContext::busyError(QStringLiteral("install"), item);
        m_notifications->showErrorMessage(ToolActionContext::busyError(QStringLiteral("install"), item));
        return;
    }
    const auto finished = qScopeGuard([&]() { endInstallOf(item); });
    const Result<LocalChannel> channel = m_localApplications->allocNewChannel(item);
    if (!channel.ok) {
        m_notifications->showErrorMessage(channel.error);
        return;
    }
    if (m_channelAllocatedHook)
        m_channelAllocatedHook(channel.value);

    // Nothing returns between the allocation and doInstallItem, which ends the reservation. An
    // early return added here would have to release the channel itself.
    const InstallItem installItem(channel.value, item, std::nullopt);
    ActionProgress* progress = m_progressManager->createProgress(QStringLiteral("Installing\u2026"), ActionProgress::INDETERMINATE, true);
    const Result<LocalFeedItem> installed = doInstallItem(installItem, progress, true);
    if (installed.ok) {
        // Passes 2147483647, the largest qint32, as the selected order value, so an installed
        // major version with a lower one counts as older and is pinned. Automatic installs start
        // switched off.
        const ApplicationMajorVersion unpinnedOnlyAtTheTop(
            QJsonObject { { QStringLiteral("order_value"), std::numeric_limits<qint32>::max() } });
        initChannelSettings(installed.value, unpinnedOnlyAtTheTop, false);
    } else {
        qCritical().noquote() << installed.error;
        m_notifications->showErrorMessage(installed.error);
    }
    progress->deleteLater();
}
