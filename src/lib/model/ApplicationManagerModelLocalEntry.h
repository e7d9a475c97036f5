#pragma once

#include "feeds/ApplicationQuality.h"
#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalApplicationsFilter.h"
#include "inventory/LocalChannel.h"
#include "inventory/LocalFeedItem.h"
#include "packages/InstallItem.h"
#include "packages/InstallPatchSequence.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class ApplicationPackagePatchesGraph;
class ApplicationPendingActions;
class LocalApplications;
class LocalApplicationsHistory;

// One installed line of a tool in the model: a channel the program manages
// ("ch-N") or a tool found installed by other means. It gathers what the page
// and the tool operations need about the channel: its builds and the active
// one, its settings and update filter, the default update with its patch
// chain, the updates the user skipped, the rollback and downgrade targets and
// the tools that open it. The model builder completes an entry with the
// building operations in a fixed order; from then on it is only read.
class ApplicationManagerModelLocalEntry {
public:
    // An empty entry, only for holders such as Option.
    ApplicationManagerModelLocalEntry() = default;
    explicit ApplicationManagerModelLocalEntry(const LocalFeedItem& item);

    // Building, in the builder's order.
    void setIndex(int index) { this->m_index = index; }
    void setPromoteUninstall(bool promote) { m_promoteUninstall = promote; }
    // Takes the item in when it is a build of this channel.
    bool includeLocalItem(const LocalFeedItem& item);
    // Carries the ordering of the old "active-application" record into the
    // channel's history (managed channels only).
    void migrateToHistoryHolder(const QJsonObject& settings, LocalApplicationsHistory& history);
    void setRootFeedItem(LocalApplicationsHistory& history);
    // Stores the settings and derives the filter; marks a legacy channel.
    void loadSettings(const QJsonObject& settings);
    // Finds the instant-rollback or the downgrade target.
    void loadHistory(LocalApplicationsHistory& history);
    void setSettingsModel(const QJsonObject& settingsModel) { this->m_settingsModel = settingsModel; }
    // Weighs a feed entry as the default update; never keeps it from the
    // remote entries, so the answer is always false.
    bool includeRemoteItem(const RemoteFeedItem& item);
    // The re-install offer of a detected tool.
    void addReinstallItem(const RemoteFeedItem& item);
    void setPatches(const ApplicationPackagePatchesGraph* graph);
    // Orders the items by the channel settings' "ordering" paths.
    void setOpenItems(const QList<LocalFeedItem>& items);
    // Adds the filter's own quality to the quality levels.
    void sortItems();

    // Queries.
    LocalFeedItem getLocalItem() const { return m_localItem; }
    RemoteFeedItem getRootItem() const { return m_localItem.getFeedItem(); }
    QString getApplicationType() const { return m_channel.getApplicationType(); }
    QString getChannelId() const { return m_channel.getChannelId(); }
    LocalChannel getChannel() const { return m_channel; }
    QJsonObject getSettings() const { return m_settings; }
    QJsonObject getSettingsModel() const { return m_settingsModel; }
    QString getCustomName() const;
    QList<LocalFeedItem> getInstalledItems() const { return m_installedItems; }
    QList<LocalFeedItem> getOpenItems() const { return m_openItems; }
    bool getPromoteUninstall() const { return m_promoteUninstall; }
    bool isOnlyChannelOfType() const { return m_onlyChannelOfType; }
    bool isDetected() const { return m_channel.isDetected(); }
    bool isLegacy() const { return m_legacy && !isDetected(); }
    std::optional<LocalFeedItem> getInstantRollbackItem() const { return m_instantRollbackItem; }
    std::optional<InstallItem> getDowngradeItem() const;
    // With a registry, an update of a superseding type and the re-install of
    // a detected tool go to a newly allocated channel; without one they name
    // the entry's own channel.
    std::optional<InstallItem> getDefaultUpdateItem(bool includeSkipped, LocalApplications* localApplications) const;
    bool hasAutoUpdate() const;
    // The open item whose page form the page's item object carries.
    std::optional<LocalFeedItem> findActivateItem(const QJsonObject& pageItem) const;
    // The page's tool object names this entry's active build.
    bool matchesJSON(const QJsonObject& tool) const;

    // Page order: the user's ordering index, then name, then channel id.
    static bool compareForFeed(const ApplicationManagerModelLocalEntry& a, const ApplicationManagerModelLocalEntry& b);
    // pendingActions may be null: the object then has no "progress".
    QJsonObject toJSON(ApplicationPendingActions* pendingActions) const;

    bool operator==(const ApplicationManagerModelLocalEntry& other) const;
    bool operator!=(const ApplicationManagerModelLocalEntry& other) const { return !(*this == other); }

private:
    void considerDefaultUpdate(const RemoteFeedItem& item);
    std::optional<InstallItem> installIntoNewChannel(LocalApplications* localApplications) const;
    void insertOpenItems(QJsonObject* object) const;
    int filterQualityOrder() const;
    QJsonObject filterJSON() const;

    QJsonObject m_settings;
    QJsonObject m_settingsModel;
    LocalChannel m_channel;
    LocalFeedItem m_localItem;
    LocalApplicationsFilter m_filter;
    QHash<int, ApplicationQuality> m_qualityLevels;
    QList<LocalFeedItem> m_installedItems;
    QList<LocalFeedItem> m_openItems;
    QList<RemoteFeedItem> m_skippedUpdates;
    std::optional<RemoteFeedItem> m_defaultUpdateItem;
    std::optional<LocalFeedItem> m_instantRollbackItem;
    std::optional<RemoteFeedItem> m_downgradeItem;
    std::optional<InstallPatchSequence> m_patches;
    bool m_legacy = false;
    bool m_promoteUninstall = false;
    bool m_onlyChannelOfType = true;
    int m_index = 0;
};
