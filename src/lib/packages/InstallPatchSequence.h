#pragma once

#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"

#include <QDebug>
#include <QList>
#include <QtGlobal>

// An installed build and the patches, in the order they apply, that turn it
// into the build being installed.
class InstallPatchSequence {
public:
    InstallPatchSequence() = default;
    InstallPatchSequence(const LocalFeedItem& baseItem, const QList<RemotePatchItem>& patches);

    LocalFeedItem getBaseItem() const { return m_baseItem; }
    QList<RemotePatchItem> getPatches() const { return m_patches; }
    // Total bytes of all patches; 64-bit, so a long chain of large patches
    // still compares correctly with the full package.
    qint64 getDownloadSize() const;

    bool operator==(const InstallPatchSequence& other) const;

private:
    LocalFeedItem m_baseItem;
    QList<RemotePatchItem> m_patches;
};

QDebug operator<<(QDebug debug, const InstallPatchSequence& sequence);
