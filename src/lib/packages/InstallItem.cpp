/*
 * Carries one planned install as a value and describes it for logs in two forms: a short string
 * with the channel id and the feed entry, and a QDebug form that adds the patch sequence when
 * there is one.
 */
#include "packages/InstallItem.h"

InstallItem::InstallItem(const LocalChannel& channel, const RemoteFeedItem& remoteItem, const std::optional<InstallPatchSequence>& patches)
    : m_channel(channel)
    , m_remoteItem(remoteItem)
    , m_patches(patches)
{
}

QString InstallItem::toDebugString() const
{
    return QStringLiteral("InstallItem{ ch:") + m_channel.getChannelId() + QStringLiteral(", ") + m_remoteItem.toDebugString()
        + QStringLiteral("}");
}

QDebug operator<<(QDebug debug, const InstallItem& item)
{
    // Puts the caller's spacing and quoting back on return.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "[ install-item: "
                              << "channel: " << item.getChannel() << ", item: " << item.getRemoteItem();
    const std::optional<InstallPatchSequence> patches = item.getPatches();
    if (patches.has_value())
        debug << ", patch: " << *patches;
    debug << " ]";
    return debug;
}
