#include "install/PackageMemberCheck.h"

#include "foundation/FileUtils.h"

#include <QStorageInfo>
#include <QStringList>

#include <limits>

namespace {

const QString MARKER_NAME = QStringLiteral(".feed");

// Path components as tar counts them for stripping: "." counts, empty
// ones (from "//" or a trailing "/") do not.
QStringList components(const QString& name) { return name.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// Whether some stripping of leading components could leave the member at the
// marker's place in the build directory.
bool mayLandAtMarker(const QString& name, int strip)
{
    if (!name.contains(MARKER_NAME))
        return false;
    const QStringList parts = components(name);
    if (parts.isEmpty() || parts.last() != MARKER_NAME)
        return false;
    const qint64 depth = parts.size() - parts.count(QStringLiteral("."));
    return depth <= strip + 1;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    if (b <= 0)
        return a;
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

qint64 bytesAvailable(const QString& path)
{
    const QStorageInfo volume(path);
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

} // namespace

PackageMemberCheck::PackageMemberCheck(
    const QString& packagePath, const QString& targetPath, int strip, const QSet<QChar>& allowedTypes, Clashes clashes)
    : m_packagePath(packagePath)
    , m_targetPath(targetPath)
    , m_strip(strip)
    , m_allowedTypes(allowedTypes)
    , m_clashes(clashes)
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
    if (mayLandAtMarker(member.name, m_strip))
        return errorResult(
            refusal(QStringLiteral("the member '") + member.name + QStringLiteral("' takes the name of the build's marker")));
    m_unpackedSize = saturatingAdd(m_unpackedSize, member.size);
    // Past a stated size that was checked: the package unpacks to more than
    // it says, and at least to what it has unpacked so far.
    if (m_bytesAvailable >= 0 && m_unpackedSize > m_bytesAvailable)
        return errorResult(freeSpaceRefusal(m_unpackedSize, true));
    return m_clashes == REFUSE_CLASHES ? checkClash(member) : valueResult();
}

// tar writes members that strip to one path over each other; the zip
// strip refuses such a clash, and so does this.
Result<void> PackageMemberCheck::checkClash(const PackageMember& member)
{
    if (m_strip <= 0)
        return valueResult();
    const QStringList parts = components(member.name);
    if (parts.size() <= m_strip)
        return valueResult();
    const QString path = parts.mid(m_strip).join(QLatin1Char('/'));
    const auto seen = m_firstByPath.constFind(path);
    if (seen == m_firstByPath.constEnd()) {
        m_firstByPath.insert(path, member.name);
        return valueResult();
    }
    const QString prefix = parts.mid(0, m_strip).join(QLatin1Char('/'));
    if (components(seen.value()).mid(0, m_strip).join(QLatin1Char('/')) != prefix)
        return errorResult(refusal(QStringLiteral("the members '") + seen.value() + QStringLiteral("' and '") + member.name
            + QStringLiteral("' both unpack to '") + path + QLatin1Char('\'')));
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
        .arg(humanFileSize(m_bytesAvailable, 1), m_targetPath);
}

QString PackageMemberCheck::refusal(const QString& reason) const
{
    return QStringLiteral("Refused to extract ") + m_packagePath + QStringLiteral(": ") + reason;
}
