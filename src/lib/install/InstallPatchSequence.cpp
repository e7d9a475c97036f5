/*
 * Ties a base build to the patches meant for it, and treats the two as one value for size,
 * comparison and debug output.
 */
#include "install/InstallPatchSequence.h"

InstallPatchSequence::InstallPatchSequence(const LocalFeedItem& baseItem, const QList<RemotePatchItem>& patches)
    : m_baseItem(baseItem)
    , m_patches(patches)
{
}

qint64 InstallPatchSequence::getDownloadSize() const
{
    // Patches of 300 and 200 bytes give 500; an empty list gives 0.
    qint64 total = 0;
    for (const RemotePatchItem& patch : m_patches)
        total += patch.getDownloadSize();
    return total;
}

bool InstallPatchSequence::operator==(const InstallPatchSequence& other) const
{
    // Order counts: the same patches listed differently compare unequal.
    return m_baseItem == other.m_baseItem && m_patches == other.m_patches;
}

QDebug operator<<(QDebug debug, const InstallPatchSequence& sequence)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "[ patch-sequence: " << "base " << sequence.getBaseItem() << ", " << "patches: " << sequence.getPatches()
                    << " ]";
    return debug;
}
