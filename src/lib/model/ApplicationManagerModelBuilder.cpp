#include "model/ApplicationManagerModelBuilder.h"

#include "foundation/SettingsManager.h"
#include "foundation/SettingsModelSectionProvider.h"
#include "inventory/ChannelSettings.h"
#include "inventory/LocalApplicationsActiveTracker.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "model/ApplicationManagerModelProjectEntry.h"
#include "model/ApplicationManagerModelRemoteEntry.h"
#include "model/RemoteTypeScan.h"
#include "packages/ApplicationPackagePatchesGraph.h"
#include "velmark/VelmarkInstaller.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QPair>
#include <QVector>

#include <algorithm>
#include <vector>

using LocalEntries = QList<ApplicationManagerModelLocalEntry>;
using RemoteEntries = QList<ApplicationManagerModelRemoteEntry>;

namespace {

const QString ACTIVE_APPLICATION_KEY = QStringLiteral("active-application");

// One entry per channel, installed builds before detected tools; a detected
// tool of a type the program also manages is offered for uninstalling.
void scanInstalledApps(const QList<LocalFeedItem>& items, LocalEntries& localEntries, SettingsManager* settingsManager)
{
    const SelfSettings settings = settingsManager->getSettings();
    for (const LocalFeedItem& item : items) {
        bool taken = false;
        bool managedOfTypeExists = false;
        for (ApplicationManagerModelLocalEntry& entry : localEntries) {
            if (entry.includeLocalItem(item))
                taken = true;
            if (entry.getApplicationType() == item.getApplicationType() && !entry.isDetected())
                managedOfTypeExists = true;
        }
        if (taken)
            continue;
        ApplicationManagerModelLocalEntry entry(item);
        entry.setIndex(settings.getOrderingIndex(item.getApplicationType(), item.getChannelId()));
        entry.setPromoteUninstall(managedOfTypeExists && item.isDetected());
        localEntries.append(entry);
    }
}

bool holdsActiveTracker(const QJsonObject& settings) { return !LocalApplicationsActiveTracker::fromSettings(settings).getJson().isEmpty(); }

// Moves a channel's tracker of active builds into its history and drops it
// from the stored settings. The stored settings are read again under the
// mutex, so of two overlapping builds only the first migrates the channel.
void migrateActiveTracker(
    ChannelSettings* channelSettings, QMutex* mutex, ApplicationManagerModelLocalEntry& entry, LocalApplicationsHistory* history)
{
    QMutexLocker locker(mutex);
    const Result<QJsonObject> stored = channelSettings->loadChannelSettings(entry.getChannel());
    if (!stored.ok || !holdsActiveTracker(stored.value))
        return;
    entry.migrateToHistoryHolder(stored.value, *history);
    const Result<void> dropped = channelSettings->updateSettings(entry.getChannel(), [](QJsonObject& settings) {
        const QJsonValue tracker = settings.value(ACTIVE_APPLICATION_KEY);
        if (tracker.isObject() && !tracker.toObject().isEmpty())
            settings.remove(ACTIVE_APPLICATION_KEY);
    });
    // The tracker left in the file migrates again on the next build.
    if (!dropped.ok)
        qWarning().noquote() << "Failed to drop the active tracker of" << entry.getChannel() << dropped.error;
}

void loadLocalSettingsAndHistory(
    ChannelSettings* channelSettings, QMutex* mutex, LocalEntries& localEntries, LocalApplicationsHistoryHolder* historyHolder)
{
    for (ApplicationManagerModelLocalEntry& entry : localEntries) {
        qInfo().noquote() << "Detected channel" << entry.getChannel() << "total installed items:" << entry.getInstalledItems().size();
        QJsonObject settings;
        if (!entry.isDetected()) {
            const Result<QJsonObject> loaded = channelSettings->loadChannelSettings(entry.getChannel());
            if (loaded.ok)
                settings = loaded.value;
            else
                qCritical().noquote().nospace()
                    << "Failed to load setting for " << entry.getChannel() << ". " << loaded.error << ". Fallback to default";
        }
        LocalApplicationsHistory* history = historyHolder->getHistory(entry.getChannel());
        if (!entry.isDetected() && holdsActiveTracker(settings))
            migrateActiveTracker(channelSettings, mutex, entry, history);
        entry.setRootFeedItem(*history);
        entry.loadSettings(settings);
        entry.loadHistory(*history);
    }
}

void setSettingsModel(const QList<SettingsModelSectionProvider*>& providers, LocalEntries& localEntries)
{
    for (ApplicationManagerModelLocalEntry& entry : localEntries) {
        if (entry.isDetected())
            continue;
        QJsonObject settingsModel;
        for (SettingsModelSectionProvider* provider : providers) {
            const auto section = provider->generateModelSettingsSection(entry.getLocalItem());
            if (!section.ok) {
                qCritical().noquote().nospace() << "Unable to generate settings model " << provider->sectionName() << " for "
                                                << entry.getChannel() << ": " << section.error;
                continue;
            }
            if (section.value.has_value())
                settingsModel.insert(provider->sectionName(), *section.value);
        }
        entry.setSettingsModel(settingsModel);
    }
}

bool hasExpired(const RemoteFeedItem& item, const QDateTime& now)
{
    const std::optional<QDateTime> expires = item.getExpirationDate();
    return expires.has_value() && expires->isValid() && *expires < now;
}

// The entries that weigh a feed entry of the given type as an update: those
// of that type and those of each type it supersedes, each once.
QVector<ApplicationManagerModelLocalEntry*> localEntriesFor(
    const RemoteFeedItem& item, const QHash<QString, QVector<ApplicationManagerModelLocalEntry*>>& localByType)
{
    QVector<ApplicationManagerModelLocalEntry*> entries = localByType.value(item.getApplicationType());
    for (const QString& type : item.getSupersededTypes()) {
        if (type == item.getApplicationType())
            continue;
        for (ApplicationManagerModelLocalEntry* entry : localByType.value(type)) {
            if (!entries.contains(entry))
                entries.append(entry);
        }
    }
    return entries;
}

// Marks each channel's build in the remote entry of its type, and offers a
// detected tool the build that re-installs it.
void markInstalledBuilds(LocalEntries& localEntries, RemoteEntries& remoteEntries, const QHash<QString, int>& remoteByType)
{
    for (ApplicationManagerModelLocalEntry& local : localEntries) {
        const auto remote = remoteByType.constFind(local.getApplicationType());
        if (remote == remoteByType.constEnd())
            continue;
        ApplicationManagerModelRemoteEntry& entry = remoteEntries[remote.value()];
        if (local.isDetected()) {
            const std::optional<RemoteFeedItem> reinstall = entry.findReinstallItem(local.getRootItem().getBuild());
            if (reinstall.has_value())
                local.addReinstallItem(*reinstall);
        }
        entry.markInstalledBuild(local.getLocalItem().getBuild());
    }
}

// Offers the newest unexpired build of each type, quality and major version
// to every entry, and makes one remote entry per application type. Answers
// when the first of the builds not yet expired expires (invalid: none does).
QDateTime scanRemoteItems(const QList<RemoteFeedItem>& remoteItems, LocalEntries& localEntries, RemoteEntries& remoteEntries)
{
    // Sorted by address: the items stay where they are.
    std::vector<const RemoteFeedItem*> sorted;
    sorted.reserve(static_cast<size_t>(remoteItems.size()));
    for (const RemoteFeedItem& item : remoteItems)
        sorted.push_back(&item);
    RemoteFeedItem::stableSortByNameAndVersion(sorted);

    // An entry only ever takes items of its own type (or, for a local entry,
    // of a type superseding its own), so items go straight to those entries.
    QHash<QString, QVector<ApplicationManagerModelLocalEntry*>> localByType;
    for (ApplicationManagerModelLocalEntry& entry : localEntries)
        localByType[entry.getApplicationType()].append(&entry);
    QHash<QString, int> remoteByType;
    for (int i = 0; i < remoteEntries.size(); ++i)
        remoteByType.insert(remoteEntries.at(i).getApplicationType(), i);
    // The quality and major version orders taken so far, per type: a type
    // has a handful of them.
    QHash<QString, QVector<QPair<int, int>>> seen;

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime firstExpiry;
    for (const RemoteFeedItem* sortedItem : sorted) {
        const RemoteFeedItem& item = *sortedItem;
        if (hasExpired(item, now))
            continue;
        const std::optional<QDateTime> expires = item.getExpirationDate();
        if (expires.has_value() && expires->isValid() && (!firstExpiry.isValid() || *expires < firstExpiry))
            firstExpiry = *expires;
        const QString type = item.getApplicationType();
        QVector<QPair<int, int>>& seenOfType = seen[type];
        const QPair<int, int> orders(item.qualityOrder(), item.versionOrder());
        if (seenOfType.contains(orders))
            continue;
        seenOfType.append(orders);

        for (ApplicationManagerModelLocalEntry* entry : localEntriesFor(item, localByType))
            entry->includeRemoteItem(item);
        const auto remote = remoteByType.constFind(type);
        if (remote != remoteByType.constEnd()) {
            remoteEntries[remote.value()].includeRemoteItem(item);
        } else {
            remoteByType.insert(type, remoteEntries.size());
            remoteEntries.append(ApplicationManagerModelRemoteEntry(item));
        }
    }

    for (ApplicationManagerModelRemoteEntry& entry : remoteEntries)
        entry.sortItems();

    markInstalledBuilds(localEntries, remoteEntries, remoteByType);
    return firstExpiry;
}

// One offered build and its position in the feed, which orders builds the
// feed's sort finds equal, as its stable sort does.
struct Offer {
    const RemoteFeedItem* item;
    int feedIndex;

    bool operator<(const Offer& other) const
    {
        if (RemoteFeedItem::compareByNameAndVersion(*item, *other.item))
            return true;
        if (RemoteFeedItem::compareByNameAndVersion(*other.item, *item))
            return false;
        return feedIndex < other.feedIndex;
    }
};

Offer offerOf(const RemoteTypeScan& scan, const QVector<int>& feedIndexes, int position)
{
    return { &scan.items().at(position), feedIndexes.at(position) };
}

bool concernsLocalEntries(
    const QString& type, const RemoteTypeScan& scan, const QHash<QString, QVector<ApplicationManagerModelLocalEntry*>>& localByType)
{
    if (localByType.contains(type))
        return true;
    for (const QString& superseded : scan.supersededTypes()) {
        if (localByType.contains(superseded))
            return true;
    }
    return false;
}

void setPatches(const QList<LocalFeedItem>& installedItems, const QList<RemotePatchItem>& patches, LocalEntries& localEntries,
    RemoteEntries& remoteEntries)
{
    const ApplicationPackagePatchesGraph graph(installedItems, patches);
    for (ApplicationManagerModelLocalEntry& entry : localEntries)
        entry.setPatches(&graph);
    for (ApplicationManagerModelRemoteEntry& entry : remoteEntries)
        entry.setPatches(&graph);
}

void setOpenItems(const QList<LocalFeedItem>& allDetectedItems, LocalEntries& localEntries)
{
    for (ApplicationManagerModelLocalEntry& entry : localEntries) {
        const QList<LocalFeedItem> openItems
            = VelmarkInstaller::getOpenFeedItems(allDetectedItems, entry.getLocalItem(), entry.getSettings());
        entry.setOpenItems(openItems.isEmpty() ? QList<LocalFeedItem> { entry.getLocalItem() } : openItems);
    }
}

template <typename Entry> void sortEntries(QList<Entry>& entries)
{
    for (Entry& entry : entries)
        entry.sortItems();
    std::sort(entries.begin(), entries.end(), &Entry::compareForFeed);
}

} // namespace

ApplicationManagerModelBuilder::ApplicationManagerModelBuilder(SettingsManager* settingsManager, ChannelSettings* channelSettings,
    LocalApplicationsHistoryHolder* historyHolder, RemoteScan remoteScan)
    : m_settingsManager(settingsManager)
    , m_channelSettings(channelSettings)
    , m_historyHolder(historyHolder)
    , m_remoteScan(remoteScan)
{
}

QHash<QString, RemoteTypeScan> ApplicationManagerModelBuilder::typeScans(
    const QHash<QString, QList<RemoteFeedItem>>& itemsByType, const QDateTime& now)
{
    QHash<QString, RemoteTypeScan> scans;
    scans.reserve(itemsByType.size());
    {
        QMutexLocker locker(&m_typeScansMutex);
        for (auto items = itemsByType.cbegin(); items != itemsByType.cend(); ++items) {
            const auto known = m_typeScans.constFind(items.key());
            if (known != m_typeScans.constEnd() && known->holdsFor(items.value(), now))
                scans.insert(items.key(), known.value());
        }
    }
    for (auto items = itemsByType.cbegin(); items != itemsByType.cend(); ++items) {
        if (!scans.contains(items.key()))
            scans.insert(items.key(), RemoteTypeScan(items.value(), now));
    }
    // Types no longer in the feed are dropped; of overlapping builds the
    // last one's scans stay, each valid for its own items.
    QMutexLocker locker(&m_typeScansMutex);
    m_typeScans = scans;
    return scans;
}

QDateTime ApplicationManagerModelBuilder::scanRemoteItemsByType(
    const QList<RemoteFeedItem>& remoteItems, LocalEntries& localEntries, RemoteEntries& remoteEntries)
{
    QHash<QString, QList<RemoteFeedItem>> itemsByType;
    QHash<QString, QVector<int>> feedIndexesByType;
    // A feed lists the builds of a type one after another: the lists of the
    // item before are mostly those of the next one, without a lookup.
    QString lastType;
    QList<RemoteFeedItem>* typeItems = nullptr;
    QVector<int>* typeIndexes = nullptr;
    for (int i = 0; i < remoteItems.size(); ++i) {
        const QString type = remoteItems.at(i).getApplicationType();
        if (typeItems == nullptr || type != lastType) {
            typeItems = &itemsByType[type];
            typeIndexes = &feedIndexesByType[type];
            lastType = type;
        }
        typeItems->append(remoteItems.at(i));
        typeIndexes->append(i);
    }
    const QHash<QString, RemoteTypeScan> scans = typeScans(itemsByType, QDateTime::currentDateTimeUtc());

    // Remote entries in the order a whole scan makes them, that of each
    // type's first offered build: sorting the entries keeps equal ones so.
    std::vector<std::pair<Offer, QString>> firstOffers;
    QDateTime firstExpiry;
    for (auto scan = scans.cbegin(); scan != scans.cend(); ++scan) {
        const QDateTime expires = scan->firstExpiry();
        if (expires.isValid() && (!firstExpiry.isValid() || expires < firstExpiry))
            firstExpiry = expires;
        if (!scan->offered().empty())
            firstOffers.emplace_back(offerOf(*scan, feedIndexesByType.value(scan.key()), scan->offered().front()), scan.key());
    }
    std::sort(firstOffers.begin(), firstOffers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QHash<QString, int> remoteByType;
    for (const auto& first : firstOffers) {
        remoteByType.insert(first.second, remoteEntries.size());
        remoteEntries.append(scans.value(first.second).entry());
    }

    // A local entry weighs the first acceptable update it meets, so it meets
    // the builds of its type and of those superseding it in feed order.
    QHash<QString, QVector<ApplicationManagerModelLocalEntry*>> localByType;
    for (ApplicationManagerModelLocalEntry& entry : localEntries)
        localByType[entry.getApplicationType()].append(&entry);
    std::vector<Offer> localOffers;
    for (auto scan = scans.cbegin(); scan != scans.cend(); ++scan) {
        if (!concernsLocalEntries(scan.key(), *scan, localByType))
            continue;
        const QVector<int>& feedIndexes = feedIndexesByType.value(scan.key());
        for (const int position : scan->offered())
            localOffers.push_back(offerOf(*scan, feedIndexes, position));
    }
    std::sort(localOffers.begin(), localOffers.end());
    for (const Offer& offer : localOffers) {
        for (ApplicationManagerModelLocalEntry* entry : localEntriesFor(*offer.item, localByType))
            entry->includeRemoteItem(*offer.item);
    }

    markInstalledBuilds(localEntries, remoteEntries, remoteByType);
    return firstExpiry;
}

ApplicationManagerModel ApplicationManagerModelBuilder::buildModel(const QList<RemoteFeedItem>& remoteItems,
    const QList<RemotePatchItem>& patches, const QList<LocalFeedItem>& installedItems, const QList<LocalFeedItem>& detectedItems,
    const QList<LocalFeedItem>& allDetectedItems, const QList<Project>& projects, const QList<SettingsModelSectionProvider*>& providers)
{
    LocalEntries localEntries;
    RemoteEntries remoteEntries;
    QList<ApplicationManagerModelProjectEntry> projectEntries;

    scanInstalledApps(installedItems, localEntries, m_settingsManager);
    scanInstalledApps(detectedItems, localEntries, m_settingsManager);
    loadLocalSettingsAndHistory(m_channelSettings, &m_migrationMutex, localEntries, m_historyHolder);
    setSettingsModel(providers, localEntries);
    const QDateTime firstExpiry = m_remoteScan == RemoteScan::WholeFeed ? scanRemoteItems(remoteItems, localEntries, remoteEntries)
                                                                        : scanRemoteItemsByType(remoteItems, localEntries, remoteEntries);
    setPatches(installedItems, patches, localEntries, remoteEntries);
    setOpenItems(allDetectedItems, localEntries);
    for (const Project& project : projects)
        projectEntries.append(ApplicationManagerModelProjectEntry(project));

    sortEntries(localEntries);
    sortEntries(remoteEntries);
    sortEntries(projectEntries);
    return ApplicationManagerModel(localEntries, remoteEntries, projectEntries, firstExpiry);
}
