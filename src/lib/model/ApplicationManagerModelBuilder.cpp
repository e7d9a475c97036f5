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
    return firstExpiry;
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

ApplicationManagerModelBuilder::ApplicationManagerModelBuilder(
    SettingsManager* settingsManager, ChannelSettings* channelSettings, LocalApplicationsHistoryHolder* historyHolder)
    : m_settingsManager(settingsManager)
    , m_channelSettings(channelSettings)
    , m_historyHolder(historyHolder)
{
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
    const QDateTime firstExpiry = scanRemoteItems(remoteItems, localEntries, remoteEntries);
    setPatches(installedItems, patches, localEntries, remoteEntries);
    setOpenItems(allDetectedItems, localEntries);
    for (const Project& project : projects)
        projectEntries.append(ApplicationManagerModelProjectEntry(project));

    sortEntries(localEntries);
    sortEntries(remoteEntries);
    sortEntries(projectEntries);
    return ApplicationManagerModel(localEntries, remoteEntries, projectEntries, firstExpiry);
}
