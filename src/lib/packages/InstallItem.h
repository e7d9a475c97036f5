#pragma once

#include "feeds/RemoteFeedItem.h"
#include "inventory/LocalChannel.h"
#include "packages/InstallPatchSequence.h"

#include <QDebug>
#include <QMetaType>
#include <QString>

#include <optional>

// One install: the channel to install into, the feed entry to install and,
// when a build already on disk can be patched, the patch sequence to use
// (none: the full package).
class InstallItem {
public:
    InstallItem() = default;
    InstallItem(const LocalChannel& channel, const RemoteFeedItem& remoteItem, const std::optional<InstallPatchSequence>& patches);

    LocalChannel getChannel() const { return m_channel; }
    RemoteFeedItem getRemoteItem() const { return m_remoteItem; }
    std::optional<InstallPatchSequence> getPatches() const { return m_patches; }

    QString toDebugString() const;

private:
    LocalChannel m_channel;
    RemoteFeedItem m_remoteItem;
    std::optional<InstallPatchSequence> m_patches;
};

QDebug operator<<(QDebug debug, const InstallItem& item);

Q_DECLARE_METATYPE(InstallItem)
