#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"
#include "packages/InstallPatchSequence.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Chooses, for a feed entry, the chain of patches from an installed build
// with the smallest total download, and keeps it only when it is smaller than
// the entry's full package. Builds are the nodes and patches the edges of a
// shortest-path search, one per application type. Built once from one
// snapshot of installed items and patches, then only read.
class ApplicationPackagePatchesGraph {
public:
    class OptimalPatches {
    public:
        OptimalPatches() = default;
        OptimalPatches(const QString& applicationType, const QList<LocalFeedItem>& installedItems, const QList<RemotePatchItem>& patches);

        std::optional<InstallPatchSequence> findPatches(const RemoteFeedItem& target) const;
        std::optional<InstallPatchSequence> selectBestUpdate(const RemoteFeedItem& target) const;

    private:
        QHash<QString, LocalFeedItem> m_bases;
        QHash<QString, RemotePatchItem> m_reachingPatches;
    };

    ApplicationPackagePatchesGraph(const QList<LocalFeedItem>& installedItems, const QList<RemotePatchItem>& patches);

    std::optional<InstallPatchSequence> select(const RemoteFeedItem& target) const;

private:
    QHash<QString, OptimalPatches> m_patches;
};
