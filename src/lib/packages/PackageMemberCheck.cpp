#include "packages/PackageMemberCheck.h"

#include "foundation/FileUtils.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <limits>

namespace {

qint64 saturatingAdd(qint64 a, qint64 b)
{
    if (b <= 0)
        return a;
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// <location>/apps/<type>/<channel>/<build>: the location; any other folder
// is named itself.
QString installLocationOf(const QString& build)
{
    const QFileInfo apps(QFileInfo(QFileInfo(QFileInfo(build).absolutePath()).absolutePath()).absolutePath());
    return apps.fileName() == QLatin1String("apps") ? apps.absolutePath() : build;
}

qint64 bytesAvailable(const QString& path)
{
    const QStorageInfo volume(path);
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

} // namespace

PackageMemberCheck::PackageMemberCheck(const QString& packageName, const QString& targetPath, const QSet<QChar>& allowedTypes)
    : m_packageName(packageName)
    , m_targetPath(targetPath)
    , m_allowedTypes(allowedTypes)
    , m_bytesAvailable(bytesAvailable(targetPath))
{
}

// The running total is held against the free space at each member, before
// its content is written: what a refused package left never exceeds what an
// accepted one may write.
Result<void> PackageMemberCheck::add(const PackageMember& member)
{
    if (!member.flaw.isEmpty())
        return refuse(member.flaw);
    if (!m_allowedTypes.contains(member.type))
        return errorResult(refusal(QStringLiteral("the member '") + member.name + QStringLiteral("' is a special file")));
    m_unpackedSize = saturatingAdd(m_unpackedSize, member.size);
    // Past a stated size that was checked: the package unpacks to more than
    // it says, and at least to what it has unpacked so far.
    if (m_bytesAvailable >= 0 && m_unpackedSize > m_bytesAvailable)
        return errorResult(freeSpaceRefusal(m_unpackedSize, true));
    return valueResult();
}

Result<void> PackageMemberCheck::checkStatedSize(qint64 unpackedSize) const
{
    if (m_bytesAvailable >= 0 && unpackedSize > m_bytesAvailable)
        return errorResult(freeSpaceRefusal(unpackedSize, false));
    return valueResult();
}

Result<void> PackageMemberCheck::refuse(const QString& reason) const { return errorResult(refusal(reason)); }

QString PackageMemberCheck::freeSpaceRefusal(qint64 unpackedSize, bool atLeast) const
{
    return QStringLiteral("Not enough free space to unpack the package: it unpacks to %1%2 (%3 bytes), more than the %4 free in %5")
        .arg(atLeast ? QStringLiteral("at least ") : QString(), humanFileSize(unpackedSize, 1))
        .arg(unpackedSize)
        .arg(humanFileSize(m_bytesAvailable, 1), installLocationOf(m_targetPath));
}

QString PackageMemberCheck::refusal(const QString& reason) const
{
    return QStringLiteral("Refused to extract ") + m_packageName + QStringLiteral(": ") + reason;
}
