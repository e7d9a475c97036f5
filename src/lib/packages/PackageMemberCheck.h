#pragma once

#include "foundation/Result.h"
#include "packages/PackageMember.h"

#include <QSet>
#include <QString>

// Judges the members of a package one by one, as they are read, before or
// while they are unpacked: what the reader distrusts, special files, and an
// unpacked size beyond the free space. Where the members land is the
// PackageTreePlan's to judge. The first refusal is final.
class PackageMemberCheck {
public:
    // packageName names the package in refusals (PackageName).
    PackageMemberCheck(const QString& packageName, const QString& targetPath, const QSet<QChar>& allowedTypes);

    // Before anything is unpacked: refuses a package whose stated unpacked
    // size is more than the target's volume has free.
    Result<void> checkStatedSize(qint64 unpackedSize) const;
    Result<void> add(const PackageMember& member);
    // A refusal of the whole package, in the words of the member refusals.
    Result<void> refuse(const QString& reason) const;
    const QString& targetPath() const { return m_targetPath; }

private:
    QString refusal(const QString& reason) const;
    // Says the size and the free space where the tools go: the install
    // location, not the build folder that a refused install leaves none of.
    QString freeSpaceRefusal(qint64 unpackedSize, bool atLeast) const;

    const QString m_packageName;
    const QString m_targetPath;
    const QSet<QChar> m_allowedTypes;
    const qint64 m_bytesAvailable; // negative when the volume is unknown
    qint64 m_unpackedSize = 0;
};
