#include "model/ApplicationManagerModelLocalEntry.h"

#include "install/ApplicationPackagePatchesGraph.h"
#include "install/LocalApplications.h"
#include "installed/InstallationHistoryEntry.h"
#include "installed/LocalApplicationsActiveTracker.h"
#include "installed/LocalApplicationsHistory.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

ApplicationManagerModelLocalEntry::ApplicationManagerModelLocalEntry(const LocalFeedItem& item)
    : channel(item.getChannel())
{
    includeLocalItem(item);
}

bool ApplicationManagerModelLocalEntry::includeLocalItem(const LocalFeedItem& item)
{
    if (item.getChannel() == channel) {
        installedItems.append(item);
        const RemoteFeedItem& entry = item.getFeedItem();
        qualityLevels.insert(entry.qualityOrder(), entry.quality());
        return true;
    }
    if (item.getApplicationType() == channel.getApplicationType())
        onlyChannelOfType = false;
    return false;
}

void ApplicationManagerModelLocalEntry::migrateToHistoryHolder(const QJsonObject& settings, LocalApplicationsHistory& history)
{
    if (channel.isDetected())
        return;
    const LocalApplicationsActiveTracker tracker = LocalApplicationsActiveTracker::fromSettings(settings);
    if (tracker.getJson().isEmpty())
        return;
    std::stable_sort(installedItems.begin(), installedItems.end(), tracker.getInstallHistoryComparator());
    // Oldest first, so the history ends with the tracker's preferred build.
    const QDateTime unknownTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    for (int i = installedItems.size() - 1; i >= 0; --i) {
        const QString action = i == installedItems.size() - 1 ? InstallationHistoryEntry::INSTALL : InstallationHistoryEntry::UPDATE;
        history.addHistoryEntry(installedItems[i], action, unknownTime);
    }
    qInfo() << "Tracker of active applications migrated to history holder";
}

void ApplicationManagerModelLocalEntry::setRootFeedItem(LocalApplicationsHistory& history)
{
    if (channel.isDetected()) {
        if (!installedItems.isEmpty())
            localItem = installedItems.first();
        return;
    }
    localItem = history.getActiveItem(installedItems);
}

void ApplicationManagerModelLocalEntry::loadSettings(const QJsonObject& settings)
{
    this->settings = settings;
    const Result<LocalApplicationsFilter> stored = LocalApplicationsFilter::fromSettingsJSON(settings);
    if (stored.ok) {
        filter = stored.value;
    } else {
        legacy = true;
        filter = LocalApplicationsFilter::fromFeedItem(localItem);
        qDebug() << "Legacy channel detected: [no filter]" << channel;
    }
    const RemoteFeedItem root = getRootItem();
    if (!root.majorVersion().isValid() || !root.quality().isValid()) {
        legacy = true;
        qDebug() << "Legacy channel detected: [old feed item]" << channel;
    }
}

void ApplicationManagerModelLocalEntry::loadHistory(LocalApplicationsHistory& history)
{
    if (channel.isDetected() || legacy || installedItems.isEmpty())
        return;
    const std::optional<LocalFeedItem> instant = history.getInstantRollbackItem(installedItems);
    if (instant.has_value()) {
        for (const LocalFeedItem& item : qAsConst(installedItems)) {
            if (item == *instant) {
                instantRollbackItem = item;
                break;
            }
        }
        return;
    }
    downgradeItem = history.getRollbackItem(installedItems.first().getBuild());
}

bool ApplicationManagerModelLocalEntry::includeRemoteItem(const RemoteFeedItem& item)
{
    if (legacy || channel.isDetected())
        return false;
    const QString& type = channel.getApplicationType();
    if (item.getApplicationType() != type && !item.getSupersededTypes().contains(type))
        return false;
    qualityLevels.insert(item.qualityOrder(), item.quality());
    if (!defaultUpdateItem.has_value())
        considerDefaultUpdate(item);
    return false;
}

void ApplicationManagerModelLocalEntry::considerDefaultUpdate(const RemoteFeedItem& item)
{
    const RemoteFeedItem root = getRootItem();
    // A filter that rejects the running build moves the channel to another
    // line: any accepted build will do, an older one included.
    if (filter.accept(root) != LocalApplicationsFilter::REJECTED) {
        const bool republishedMoreStable = item.getBuild() == root.getBuild() && item.quality().isBetterThan(root.quality());
        if (!republishedMoreStable && !RemoteFeedItem::compareByVersion(item, root))
            return;
    }
    switch (filter.accept(item)) {
    case LocalApplicationsFilter::ACCEPTED:
        defaultUpdateItem = item;
        break;
    case LocalApplicationsFilter::SKIPPED:
        skippedUpdates.append(item);
        break;
    default:
        break;
    }
}

void ApplicationManagerModelLocalEntry::addReinstallItem(const RemoteFeedItem& item)
{
    if (channel.isDetected() && !promoteUninstall && item.getApplicationType() == channel.getApplicationType())
        defaultUpdateItem = item;
}

void ApplicationManagerModelLocalEntry::setPatches(const ApplicationPackagePatchesGraph* graph)
{
    if (graph != nullptr && defaultUpdateItem.has_value())
        patches = graph->select(*defaultUpdateItem);
}

void ApplicationManagerModelLocalEntry::setOpenItems(const QList<LocalFeedItem>& items)
{
    if (items.size() < 2) {
        openItems = items;
        return;
    }
    QList<LocalFeedItem> remaining = items;
    QList<LocalFeedItem> ordered;
    const QJsonArray ordering = settings.value(QStringLiteral("ordering")).toArray();
    for (const QJsonValue& element : ordering) {
        const QString path = element.toObject().value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        for (auto it = remaining.begin(); it != remaining.end();) {
            if (it->getApplicationDir() == path) {
                ordered.append(*it);
                it = remaining.erase(it);
            } else {
                ++it;
            }
        }
    }
    openItems = ordered + remaining;
}

void ApplicationManagerModelLocalEntry::sortItems()
{
    const std::optional<ApplicationQuality> quality = filter.quality();
    if (quality.has_value() && quality->isValid() && !qualityLevels.contains(quality->getQualityOrder()))
        qualityLevels.insert(quality->getQualityOrder(), *quality);
}

QString ApplicationManagerModelLocalEntry::getCustomName() const { return settings.value(QStringLiteral("custom_name")).toString(); }

std::optional<InstallItem> ApplicationManagerModelLocalEntry::getDowngradeItem() const
{
    if (!downgradeItem.has_value())
        return std::nullopt;
    return InstallItem(localItem.getChannel(), *downgradeItem, std::nullopt);
}

std::optional<InstallItem> ApplicationManagerModelLocalEntry::getDefaultUpdateItem(
    bool includeSkipped, LocalApplications* localApplications) const
{
    if (!defaultUpdateItem.has_value()) {
        if (includeSkipped && !skippedUpdates.isEmpty())
            return InstallItem(localItem.getChannel(), skippedUpdates.first(), patches);
        return std::nullopt;
    }
    const RemoteFeedItem& update = *defaultUpdateItem;
    if (localApplications == nullptr)
        return InstallItem(localItem.getChannel(), update, patches);
    if (!channel.isDetected() && localItem.getApplicationType() == update.getApplicationType())
        return InstallItem(localItem.getChannel(), update, patches);
    return installIntoNewChannel(localApplications);
}

std::optional<InstallItem> ApplicationManagerModelLocalEntry::installIntoNewChannel(LocalApplications* localApplications) const
{
    const Result<LocalChannel> allocated = localApplications->allocNewChannel(*defaultUpdateItem);
    if (!allocated.ok)
        return std::nullopt;
    return InstallItem(allocated.value, *defaultUpdateItem, patches);
}

bool ApplicationManagerModelLocalEntry::hasAutoUpdate() const
{
    return settings.value(QStringLiteral("install_automatically")).toBool(false) && getDefaultUpdateItem(false, nullptr).has_value();
}

std::optional<LocalFeedItem> ApplicationManagerModelLocalEntry::findActivateItem(const QJsonObject& pageItem) const
{
    const QJsonObject wanted = pageItem.value(QStringLiteral("feed_item")).toObject();
    for (const LocalFeedItem& item : openItems) {
        if (item.toJson(true) == wanted)
            return item;
    }
    return std::nullopt;
}

bool ApplicationManagerModelLocalEntry::matchesJSON(const QJsonObject& tool) const
{
    const QJsonValue feedItem = tool.value(QStringLiteral("feed_item"));
    return feedItem.isObject() && localItem.isEqualByInstallDir(feedItem.toObject());
}

bool ApplicationManagerModelLocalEntry::compareForFeed(
    const ApplicationManagerModelLocalEntry& a, const ApplicationManagerModelLocalEntry& b)
{
    if (a.index != b.index)
        return a.index < b.index;
    const QString nameA = a.getRootItem().getPresentableFullName().toLower();
    const QString nameB = b.getRootItem().getPresentableFullName().toLower();
    if (nameA != nameB)
        return nameA < nameB;
    // Detected ids are "LOCAL" and the build: the newer build leads.
    if (a.isDetected() && b.isDetected())
        return a.getChannelId() > b.getChannelId();
    return a.getChannelId() < b.getChannelId();
}

bool ApplicationManagerModelLocalEntry::operator==(const ApplicationManagerModelLocalEntry& other) const
{
    return toJSON(nullptr) == other.toJSON(nullptr);
}
