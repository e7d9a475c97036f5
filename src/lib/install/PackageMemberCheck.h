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

    Result<void> add(const PackageMember& member);
    // A refusal of the whole package, in the words of the member refusals.
    Result<void> refuse(const QString& reason) const;

private:
    Result<void> checkClash(const PackageMember& member);
    QString refusal(const QString& reason) const;

    const QString m_packagePath;
    const QString m_targetPath;
    const int m_strip;
    const QSet<QChar> m_allowedTypes;
    const Clashes m_clashes;
    const qint64 m_bytesAvailable; // negative when the volume is unknown
    qint64 m_unpackedSize = 0;
    QHash<QString, QString> m_firstByPath;
};
