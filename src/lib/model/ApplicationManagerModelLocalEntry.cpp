/*
 * Gathers what is known of one channel: its installed builds, the local item that stands for it,
 * its settings and filter, and the update or rollback it can offer. The steps build on each other:
 * a migration may reorder the installed items, setRootFeedItem picks the local item, loadSettings
 * may derive the filter from it, and loadHistory and includeRemoteItem then obey the legacy flag.
 * Remote items are offered one at a time, the first accepted one becomes the default update, and
 * setPatches works from that choice. Detected tools take no part in history and get an update only
 * through addReinstallItem.
 */
#include "model/ApplicationManagerModelLocalEntry.h"

#include "inventory/InstallationHistoryEntry.h"
#include "inventory/LocalApplicationsActiveTracker.h"
#include "inventory/LocalApplicationsHistory.h"
#include "packages/ApplicationPackagePatchesGraph.h"
#include "packages/LocalApplications.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

ApplicationManagerModelLocalEntry::ApplicationManagerModelLocalEntry(const LocalFeedItem& item)
    : m_channel(item.getChannel())
{
    includeLocalItem(item);
}

// Answers whether the item belongs to this channel. An item of another channel is not kept, but
// one of the same application type still has an effect: it clears m_onlyChannelOfType.
bool ApplicationManagerModelLocalEntry::includeLocalItem(const LocalFeedItem& item)
{
    if (item.getChannel() == m_channel) {
        m_installedItems.append(item);
        const RemoteFeedItem& entry = item.getFeedItem();
        m_qualityLevels.insert(entry.qualityOrder(), entry.quality());
        return true;
    }
    if (item.getApplicationType() == m_channel.getApplicationType())
        m_onlyChannelOfType = false;
    return false;
}

// Must run before setRootFeedItem, which asks the history for the active build. A channel without
// a tracker is left untouched, its installed items unsorted.
void ApplicationManagerModelLocalEntry::migrateToHistoryHolder(const QJsonObject& settings, LocalApplicationsHistory& history)
{
    if (m_channel.isDetected())
        return;
    const LocalApplicationsActiveTracker tracker = LocalApplicationsActiveTracker::fromSettings(settings);
    if (tracker.getJson().isEmpty())
        return;
    std::stable_sort(m_installedItems.begin(), m_installedItems.end(), tracker.getInstallHistoryComparator());
    // Oldest first, so the history ends with the tracker's preferred build.
    const QDateTime unknownTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // The sort puts the preferred build first, so the loop runs backwards. With builds sorted as
    // A, B, C, the history receives C as an install, then B and A as updates, all at the epoch
    // because the real times are unknown.
    for (int i = m_installedItems.size() - 1; i >= 0; --i) {
        const QString action = i == m_installedItems.size() - 1 ? InstallationHistoryEntry::INSTALL : InstallationHistoryEntry::UPDATE;
        history.addHistoryEntry(m_installedItems[i], action, unknownTime);
    }
    qInfo() << "Tracker of active applications migrated to history holder";
}

void ApplicationManagerModelLocalEntry::setRootFeedItem(LocalApplicationsHistory& history)
{
    if (m_channel.isDetected()) {
        if (!m_installedItems.isEmpty())
            m_localItem = m_installedItems.first();
        return;
    }
    m_localItem = history.getActiveItem(m_installedItems);
}

// Needs m_localItem, so setRootFeedItem has to run first. A channel marked legacy here gets no
// rollback from loadHistory and no update from includeRemoteItem.
void ApplicationManagerModelLocalEntry::loadSettings(const QJsonObject& settings)
{
    this->m_settings = settings;
    const Result<LocalApplicationsFilter> stored = LocalApplicationsFilter::fromSettingsJSON(settings);
    if (stored.ok) {
        m_filter = stored.value;
    } else {
        m_legacy = true;
        m_filter = LocalApplicationsFilter::fromFeedItem(m_localItem);
        qDebug() << "Legacy channel detected: [no filter]" << m_channel;
    }
    // A stored filter is not enough: a root item without a valid major version or quality also
    // makes the channel legacy.
    const RemoteFeedItem root = getRootItem();
    if (!root.majorVersion().isValid() || !root.quality().isValid()) {
        m_legacy = true;
        qDebug() << "Legacy channel detected: [old feed item]" << m_channel;
    }
}

void ApplicationManagerModelLocalEntry::loadHistory(LocalApplicationsHistory& history)
{
    if (m_channel.isDetected() || m_legacy || m_installedItems.isEmpty())
        return;
    const std::optional<LocalFeedItem> instant = history.getInstantRollbackItem(m_installedItems);
    // An instant rollback rules out the downgrade: once the history names one, the method returns
    // without looking for a build to download.
    if (instant.has_value()) {
        for (const LocalFeedItem& item : qAsConst(m_installedItems)) {
            if (item == *instant) {
                m_instantRollbackItem = item;
                break;
            }
        }
        return;
    }
    m_downgradeItem = history.getRollbackItem(m_installedItems.first().getBuild());
}

// Answers false on every path, so the result does not tell whether the item was taken. Superseded
// types let a successor tool update this channel. Quality levels are collected from every matching
// item, even after the default update is found, while the first accepted item wins and so the
// order of the feed matters.
bool ApplicationManagerModelLocalEntry::includeRemoteItem(const RemoteFeedItem& item)
{
    if (m_legacy || m_channel.isDetected())
        return false;
    const QString& type = m_channel.getApplicationType();
    if (item.getApplicationType() != type && !item.getSupersededTypes().contains(type))
        return false;
    m_qualityLevels.insert(item.qualityOrder(), item.quality());
    if (!m_defaultUpdateItem.has_value())
        considerDefaultUpdate(item);
    return false;
}

void ApplicationManagerModelLocalEntry::considerDefaultUpdate(const RemoteFeedItem& item)
{
    const RemoteFeedItem root = getRootItem();
    // A filter that rejects the running build moves the channel to another
    // line: any accepted build will do, an older one included.
    if (m_filter.accept(root) != LocalApplicationsFilter::REJECTED) {
        // The same build counts as an update when it is published again at a better quality. For
        // example, build 100 running as a preview is offered build 100 as a release, though the
        // version comparison alone need not put it ahead.
        const bool republishedMoreStable = item.getBuild() == root.getBuild() && item.quality().isBetterThan(root.quality());
        if (!republishedMoreStable && !RemoteFeedItem::compareByVersion(item, root))
            return;
    }
    // Skipped items are kept in feed order as a fallback for getDefaultUpdateItem. Since the
    // caller stops at the first accepted item, only those that came before it are collected.
    switch (m_filter.accept(item)) {
    case LocalApplicationsFilter::ACCEPTED:
        m_defaultUpdateItem = item;
        break;
    case LocalApplicationsFilter::SKIPPED:
        m_skippedUpdates.append(item);
        break;
    default:
        break;
    }
}

// Here the last matching item wins, since each call overwrites the one before.
void ApplicationManagerModelLocalEntry::addReinstallItem(const RemoteFeedItem& item)
{
    if (m_channel.isDetected() && !m_promoteUninstall && item.getApplicationType() == m_channel.getApplicationType())
        m_defaultUpdateItem = item;
}

// Call this after the default update is chosen; without one, or with a null graph, m_patches stays
// as it is.
void ApplicationManagerModelLocalEntry::setPatches(const ApplicationPackagePatchesGraph* graph)
{
    if (graph != nullptr && m_defaultUpdateItem.has_value())
        m_patches = graph->select(*m_defaultUpdateItem);
}

void ApplicationManagerModelLocalEntry::setOpenItems(const QList<LocalFeedItem>& items)
{
    if (items.size() < 2) {
        m_openItems = items;
        return;
    }
    QList<LocalFeedItem> remaining = items;
    QList<LocalFeedItem> ordered;
    // Stored paths lead in their stored order and the rest follow in their given order: items A,
    // B, C with the ordering C, A become C, A, B. Items sharing a directory move together, and a
    // path that matches nothing has no effect.
    const QJsonArray ordering = m_settings.value(QStringLiteral("ordering")).toArray();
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
    m_openItems = ordered + remaining;
}

// Adds the quality the filter names when no installed or offered build has that level, so it is
// listed all the same. A level already present is kept.
void ApplicationManagerModelLocalEntry::sortItems()
{
    const std::optional<ApplicationQuality> quality = m_filter.quality();
    if (quality.has_value() && quality->isValid() && !m_qualityLevels.contains(quality->getQualityOrder()))
        m_qualityLevels.insert(quality->getQualityOrder(), *quality);
}

QString ApplicationManagerModelLocalEntry::getCustomName() const { return m_settings.value(QStringLiteral("custom_name")).toString(); }

std::optional<InstallItem> ApplicationManagerModelLocalEntry::getDowngradeItem() const
{
    if (!m_downgradeItem.has_value())
        return std::nullopt;
    return InstallItem(m_localItem.getChannel(), *m_downgradeItem, std::nullopt);
}

std::optional<InstallItem> ApplicationManagerModelLocalEntry::getDefaultUpdateItem(
    bool includeSkipped, LocalApplications* localApplications) const
{
    // Only a caller that asks for skipped items gets one, and only when nothing was accepted.
    if (!m_defaultUpdateItem.has_value()) {
        if (includeSkipped && !m_skippedUpdates.isEmpty())
            return InstallItem(m_localItem.getChannel(), m_skippedUpdates.first(), m_patches);
        return std::nullopt;
    }
    // A null localApplications asks what the update is without allocating a channel. With one
    // given, the update goes into the same channel only if the tool is not detected and the type
    // is unchanged; a successor type gets a channel of its own.
    const RemoteFeedItem& update = *m_defaultUpdateItem;
    if (localApplications == nullptr)
        return InstallItem(m_localItem.getChannel(), update, m_patches);
    if (!m_channel.isDetected() && m_localItem.getApplicationType() == update.getApplicationType())
        return InstallItem(m_localItem.getChannel(), update, m_patches);
    return installIntoNewChannel(localApplications);
}

// The caller must have checked that a default update exists. If no channel can be allocated, there
// is no install item.
std::optional<InstallItem> ApplicationManagerModelLocalEntry::installIntoNewChannel(LocalApplications* localApplications) const
{
    const Result<LocalChannel> allocated = localApplications->allocNewChannel(*m_defaultUpdateItem);
    if (!allocated.ok)
        return std::nullopt;
    return InstallItem(allocated.value, *m_defaultUpdateItem, m_patches);
}

bool ApplicationManagerModelLocalEntry::hasAutoUpdate() const
{
    // Passing null keeps this check from allocating a channel, and skipped updates do not count. A
    // missing setting means no automatic update.
    return m_settings.value(QStringLiteral("install_automatically")).toBool(false) && getDefaultUpdateItem(false, nullptr).has_value();
}

std::optional<LocalFeedItem> ApplicationManagerModelLocalEntry::findActivateItem(const QJsonObject& pageItem) const
{
    // The whole JSON object has to match, so a difference in any member means the build is not
    // found.
    const QJsonObject wanted = pageItem.value(QStringLiteral("feed_item")).toObject();
    for (const LocalFeedItem& item : m_openItems) {
        if (item.toJson(true) == wanted)
            return item;
    }
    return std::nullopt;
}

bool ApplicationManagerModelLocalEntry::matchesJSON(const QJsonObject& tool) const
{
    const QJsonValue feedItem = tool.value(QStringLiteral("feed_item"));
    return feedItem.isObject() && m_localItem.isEqualByInstallDir(feedItem.toObject());
}

bool ApplicationManagerModelLocalEntry::compareForFeed(
    const ApplicationManagerModelLocalEntry& a, const ApplicationManagerModelLocalEntry& b)
{
    // An explicit index decides first, then the name regardless of case, and the channel id only
    // separates entries equal in both.
    if (a.m_index != b.m_index)
        return a.m_index < b.m_index;
    const QString nameA = a.getRootItem().getPresentableFullName().toLower();
    const QString nameB = b.getRootItem().getPresentableFullName().toLower();
    if (nameA != nameB)
        return nameA < nameB;
    // Detected ids are "LOCAL" and the build: the newer build leads.
    if (a.isDetected() && b.isDetected())
        return a.getChannelId() > b.getChannelId();
    return a.getChannelId() < b.getChannelId();
}

// Entries are equal when their JSON is, so a field that toJSON(nullptr) leaves out does not count.
bool ApplicationManagerModelLocalEntry::operator==(const ApplicationManagerModelLocalEntry& other) const
{
    return toJSON(nullptr) == other.toJSON(nullptr);
}
