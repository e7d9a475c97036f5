#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Option.h"
#include "install/InstallPatchSequence.h"
#include "installed/LocalChannel.h"

#include <QDebug>
#include <QMetaType>
#include <QString>

// One install: the channel to install into, the feed entry to install and,
// when a build already on disk can be patched, the patch sequence to use
// (none: the full package).
class InstallItem {
public:
    InstallItem() = default;
    InstallItem(const LocalChannel& channel, const RemoteFeedItem& remoteItem, const Option<InstallPatchSequence>& patches);

    LocalChannel getChannel() const { return m_channel; }
    RemoteFeedItem getRemoteItem() const { return m_remoteItem; }
    Option<InstallPatchSequence> getPatches() const { return m_patches; }

    QString toDebugString() const;

private:
    LocalChannel m_channel;
    RemoteFeedItem m_remoteItem;
    Option<InstallPatchSequence> m_patches;
};

QDebug operator<<(QDebug debug, const InstallItem& item);

Q_DECLARE_METATYPE(InstallItem)
