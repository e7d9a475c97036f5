#include "install/ApplicationPackageExtractor.h"

#include "foundation/FileUtils.h"

#include <QFile>
#include <QHash>

#include <sys/stat.h>

#include <limits>

namespace {

// Where a listed member lands once `strip` leading components are dropped;
// empty when the stripping drops the member.
QString landingPath(const QString& name, int strip)
{
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const int dropped = qMax(strip, 0);
    return parts.size() > dropped ? parts.mid(dropped).join(QLatin1Char('/')) : QString();
}

QSet<QString> entryNames(const QDir& directory)
{
    const QStringList names = directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

struct StatedFile {
    QString memberName;
    qint64 size = 0;
};

} // namespace

Result<void> ApplicationPackageExtractor::extractWithinStatedSizes(
    const std::function<Result<void>(qint64 fileSizeLimit)>& unpack, const QList<PackageMember>& members, int strip)
{
    // A path listed twice ends with the last member written, so it may hold
    // the larger of the stated sizes.
    QHash<QString, StatedFile> stated;
    QStringList paths;
    qint64 largest = 0;
    for (const PackageMember& member : members) {
        const QString path = landingPath(member.name, strip);
        if (member.type != QLatin1Char('-') || path.isEmpty())
            continue;
        largest = qMax(largest, member.size);
        StatedFile& file = stated[path];
        if (file.memberName.isEmpty())
            paths.append(path);
        if (file.memberName.isEmpty() || member.size > file.size)
            file = { member.name, member.size };
    }

    // One byte beyond the largest stated size: a member that inflates past
    // its claim is stopped there by the kernel and leaves a file larger than
    // stated, which the check below finds.
    const QSet<QString> before = entryNames(m_targetDirectory);
    const qint64 limit = largest < std::numeric_limits<qint64>::max() ? largest + 1 : largest;
    const Result<void> run = unpack(limit);

    for (const QString& path : paths) {
        const StatedFile& file = stated[path];
        struct stat status;
        const QByteArray written = QFile::encodeName(m_targetPath + QLatin1Char('/') + path);
        if (::lstat(written.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= file.size)
            continue;
        for (const QString& name : entryNames(m_targetDirectory) - before) {
            const Result<void> removed = removeDirectoryRecursive(m_targetDirectory.absoluteFilePath(name));
            if (!removed.ok)
                qWarning().noquote() << "Failed to remove an unpacked entry:" << removed.error;
        }
        return errorResult(
            refusal(QStringLiteral("the member '%1' unpacks to more than the %2 bytes it states").arg(file.memberName).arg(file.size)));
    }
    return run;
}
