#pragma once

#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalChannel.h"
#include "model/JsonTextPieces.h"
#include "packages/InstallItem.h"
#include "packages/InstallPatchSequence.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class ApplicationPackagePatchesGraph;
class ApplicationPendingActions;

// One tool the feeds offer, with every build of it the builder kept. The
// page lists it as installable and sends its object back to install one of
// its builds; the builder also asks it which build re-installs a tool found
// on the machine. Built once by the model builder, then only read.
class ApplicationManagerModelRemoteEntry {
public:
    // An empty entry, only for holders such as Option.
    ApplicationManagerModelRemoteEntry() = default;
    explicit ApplicationManagerModelRemoteEntry(const RemoteFeedItem& item);

    // Takes the item in when it is a build of this entry's tool.
    bool includeRemoteItem(const RemoteFeedItem& item);
    // Builds newest first; the root becomes the newest of the most stable builds.
    void sortItems();
    void markInstalledBuild(const QString& build);
    // The most stable build newer than the given one; of equally stable
    // builds the first in list order.
    std::optional<RemoteFeedItem> findReinstallItem(const QString& build) const;
    // Stores, per build, the cheapest patch chain the graph finds for it.
    void setPatches(const ApplicationPackagePatchesGraph* graph);

    // Always present: the item with its stored patch chain, if any.
    std::optional<InstallItem> findInstallItem(const LocalChannel& channel, const RemoteFeedItem& item) const;
    // The page's version object; none unless it names one of this entry's builds.
    std::optional<InstallItem> findInstallItem(const LocalChannel& channel, const QJsonObject& pageItem) const;

    RemoteFeedItem getRootItem() const { return m_rootItem; }
    QString getApplicationType() const { return m_applicationType; }
    QList<RemoteFeedItem> getRemoteItems() const { return m_remoteItems; }

    // The page's tool object names a tool that is not installed, of this type.
    bool matchesJSON(const QJsonObject& tool) const;
    // Page order: lower "order_value" first, then name and newest build.
    static bool compareForFeed(const ApplicationManagerModelRemoteEntry& a, const ApplicationManagerModelRemoteEntry& b);
    // pendingActions may be null: the object then has no "progress".
    QJsonObject toJSON(ApplicationPendingActions* pendingActions) const;
    // toJSON(nullptr) as compact JSON text, made of the builds' own texts,
    // which each build makes once.
    JsonTextPieces toJSONText() const;

    // The page shows both alike: the same builds, in the same order, the same
    // root build and the same installed builds. Cheap for an entry the
    // builder made of the same items.
    bool showsTheSameAs(const ApplicationManagerModelRemoteEntry& other) const;

    bool operator==(const ApplicationManagerModelRemoteEntry& other) const;
    bool operator!=(const ApplicationManagerModelRemoteEntry& other) const { return !(*this == other); }

private:
    // Every member of the page object but "stable" and "versions", which
    // come last in key order.
    QJsonObject headJSON(ApplicationPendingActions* pendingActions) const;
    // The most stable build, the first of equally stable ones.
    std::optional<RemoteFeedItem> stableItem() const;

    QString m_applicationType;
    RemoteFeedItem m_rootItem;
    QList<RemoteFeedItem> m_remoteItems;
    QHash<QString, InstallPatchSequence> m_patches;
    QSet<QString> m_installedBuilds;
};
