#pragma once

#include "foundation/Result.h"
#include "install/PackageMember.h"

#include <QHash>
#include <QSet>
#include <QString>

// Judges the members of a package one by one, as they are read, before or
// while they are unpacked: special files, an entry at the marker's name, an
// unpacked size beyond the free space, and (for tar, which strips while it
// writes) two top folders whose stripped contents would land on one path.
// The first refusal is final.
class PackageMemberCheck {
public:
    enum Clashes {
        IGNORE_CLASHES,
        REFUSE_CLASHES,
    };

    PackageMemberCheck(const QString& packagePath, const QString& targetPath, int strip, const QSet<QChar>& allowedTypes, Clashes clashes);

    // Before anything is unpacked: refuses a package whose stated unpacked
    // size is more than the target's volume has free.
    Result<void> checkStatedSize(qint64 unpackedSize) const;
    Result<void> add(const PackageMember& member);
    // A refusal of the whole package, in the words of the member refusals.
    Result<void> refuse(const QString& reason) const;

private:
    Result<void> checkClash(const PackageMember& member);
    QString refusal(const QString& reason) const;
    // Says the size and the free space, without the download's own path.
    QString freeSpaceRefusal(qint64 unpackedSize, bool atLeast) const;

    const QString m_packagePath;
    const QString m_targetPath;
    const int m_strip;
    const QSet<QChar> m_allowedTypes;
    const Clashes m_clashes;
    const qint64 m_bytesAvailable; // negative when the volume is unknown
    qint64 m_unpackedSize = 0;
    QHash<QString, QString> m_firstByPath;
};
