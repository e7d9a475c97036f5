#include "packages/InstallPatchSequence.h"

#include <limits>

InstallPatchSequence::InstallPatchSequence(const LocalFeedItem& baseItem, const QList<RemotePatchItem>& patches)
    : m_baseItem(baseItem)
    , m_patches(patches)
{
}

qint64 InstallPatchSequence::getDownloadSize() const
{
    // Sizes come from the feed: the sum saturates instead of wrapping, so a
    // chain of huge patches never passes for a small one.
    qint64 total = 0;
    for (const RemotePatchItem& patch : m_patches) {
        const qint64 size = qMax<qint64>(0, patch.getDownloadSize());
        total = total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max() : total + size;
    }
    return total;
}

bool InstallPatchSequence::operator==(const InstallPatchSequence& other) const
{
    return m_baseItem == other.m_baseItem && m_patches == other.m_patches;
}

QDebug operator<<(QDebug debug, const InstallPatchSequence& sequence)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "[ patch-sequence: "
                              << "base " << sequence.getBaseItem() << ", "
                              << "patches: " << sequence.getPatches() << " ]";
    return debug;
}
