#include "packages/ApplicationPackageExtractor.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "packages/PackageMemberCheck.h"
#include "packages/PackageTreePlan.h"
#include "packages/StagingFolder.h"
#include "packages/ZipDirectoryReader.h"
#include "packages/ZipFormat.h"
#include "packages/ZipTreeWriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unzip shipped beside the program wins over the system's, so that a
// bundled build behaves the same everywhere.
QString findUnzip()
{
    if (OS::isLinux) {
        const QString bundled = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/unzip");
        if (QFileInfo::exists(bundled))
            return QFileInfo(bundled).canonicalFilePath();
    }
    return QStandardPaths::findExecutable(QStringLiteral("unzip"));
}

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// Entries of a directory as the stripping sees them: hidden ones included,
// in name order ignoring case. QFileInfo answers isSymLink() from the link
// itself, so a link is never taken for the directory it points to.
QFileInfoList listEntries(const QString& directory)
{
    return QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

bool isRealDirectory(const QFileInfo& info) { return !info.isSymLink() && info.isDir(); }

bool pathExists(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Renames within one directory tree; never replaces what is at the
// destination and never follows a link there (mv would move into a
// directory, or through a link to one).
Result<void> renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    int result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: the check and the rename are not
        // atomic, but nothing else writes into a build directory meanwhile.
        if (pathExists(to)) {
            errno = EEXIST;
        } else {
            result = ::rename(source.constData(), destination.constData());
        }
    }
    if (result != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return errorResult(QStringLiteral("Failed to move from ") + from + QStringLiteral(" to ") + to + QStringLiteral(". ") + reason);
    }
    return valueResult();
}

} // namespace

QString ApplicationPackageExtractor::sevenZipPath() { return OS::getApplicationInstallDir() + QStringLiteral("/7z.exe"); }

Result<void> ApplicationPackageExtractor::zip_execute()
{
    if (!OS::isWindows)
        return zip_execute_unix();
    const Result<void> unpacked = sevenzip_execute_win32();
    if (!unpacked.ok)
        return unpacked;
    return stripDirectories();
}

// The package is read once, from its central directory as unzip reads it:
// the members are judged and placed (stripped, in canonical form) from that
// reading before anything is written, and the program writes exactly the
// members it accepted, where the plan put them, into a private staging
// folder, each file no longer than its member states, before the tree is
// moved into place. A refused or failed package leaves nothing in the target.
Result<void> ApplicationPackageExtractor::zip_execute_unix()
{
    QFile package(m_packagePath);
    if (!package.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return errorResult(QStringLiteral("Failed to open ") + packageName() + QStringLiteral(": ") + package.errorString());
    const mode_t umask = currentUmask();
    const Result<QVector<ZipEntry>> read = ZipDirectoryReader::read(package.handle(), package.size(), umask);
    if (!read.ok)
        return zip_unreadable(read.error);
    QVector<ZipEntry> entries = read.value;
    PackageMemberCheck check(packageName(), m_targetPath, { QLatin1Char('-'), QLatin1Char('d'), QLatin1Char('l') });
    // The directory states every member's size: a package that needs more
    // than there is is refused before anything is written.
    qint64 statedSize = 0;
    for (const ZipEntry& entry : entries) {
        const qint64 size = qMax<qint64>(0, entry.judged.size);
        statedSize = size > std::numeric_limits<qint64>::max() - statedSize ? std::numeric_limits<qint64>::max() : statedSize + size;
    }
    const Result<void> fits = check.checkStatedSize(statedSize);
    if (!fits.ok)
        return fits;
    PackageTreePlan plan(PackageTreePlan::ZIP, m_item.getStripDirectories(), check);
    const Result<void> accepted = zip_placeMembers(entries, check, plan);
    if (!accepted.ok)
        return accepted;

    const StagingFolder staging(m_targetPath);
    if (!staging.isValid())
        return errorResult(QStringLiteral("Failed to create a staging folder in ") + m_targetPath);
    const Result<void> written = ZipTreeWriter(package.handle(), package.size(), staging.tree(), umask).write(entries, check);
    if (!written.ok)
        return written;
    return staging.moveInto(m_targetPath, plan.topNames());
}

Result<void> ApplicationPackageExtractor::zip_placeMembers(QVector<ZipEntry>& entries, PackageMemberCheck& check, PackageTreePlan& plan)
{
    if (entries.isEmpty())
        return check.refuse(QStringLiteral("it holds no member"));
    for (ZipEntry& entry : entries) {
        const Result<void> accepted = check.add(entry.judged);
        if (!accepted.ok)
            return accepted;
        const Result<QByteArray> placed = plan.place(entry.judged, entry.path);
        if (!placed.ok)
            return errorResult(placed.error);
        entry.planned = placed.value;
    }
    return plan.refuseIfEmpty();
}

// unzip's listing tells why a package cannot be read, in the words users
// know from it; only if unzip reads it after all does the reader's reason stand.
Result<void> ApplicationPackageExtractor::zip_unreadable(const QString& readerError)
{
    const QString unzip = findUnzip();
    if (unzip.isEmpty())
        return errorResult(readerError);
    const Result<QByteArray> listing = runListing(unzip, { QStringLiteral("-l"), m_packagePath });
    return errorResult(listing.ok ? readerError : listing.error);
}

Result<void> ApplicationPackageExtractor::sevenzip_execute_win32()
{
    const QString sevenZip = sevenZipPath();
    qDebug() << "7-Zip executable should be in" << OS::getApplicationInstallDir();
    if (!QFile::exists(sevenZip)) {
        qDebug() << "Failed to find 7zip executable in the package at " << OS::getApplicationInstallDir();
        return errorResult(QStringLiteral("Failed to find 7zip executable in the package at ") + sevenZip);
    }
    return executeProcess(sevenZip, { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + m_targetPath, m_packagePath });
}

Result<void> ApplicationPackageExtractor::nsis_extract_execute()
{
    const Result<void> unpacked = sevenzip_execute_win32();
    if (!unpacked.ok)
        return unpacked;
    const QString pluginsDirectory = m_targetDirectory.absoluteFilePath(QStringLiteral("$PLUGINSDIR"));
    if (QFileInfo(pluginsDirectory).isDir()) {
        const Result<void> removed = removeDirectoryRecursive(pluginsDirectory);
        if (!removed.ok)
            return removed;
    }
    return stripDirectories();
}

// Pass k lifts what lay k levels deep. Plain files and symbolic links at the
// top stay where they are; a link is never entered or deleted through.
Result<void> ApplicationPackageExtractor::stripDirectories() const
{
    const int passes = m_item.getStripDirectories();
    for (int pass = 0; pass < passes; ++pass) {
        for (const QFileInfo& entry : listEntries(m_targetDirectory.absolutePath())) {
            if (!isRealDirectory(entry))
                continue;
            const Result<void> stripped = stripDirectory(entry.fileName());
            if (!stripped.ok)
                return stripped;
        }
    }
    return valueResult();
}

// Moves the children of one top-level directory up beside it and removes the
// then empty directory. A child named like the directory itself is moved
// after the directory was renamed out of its way; any other clash fails the
// extraction rather than lose a file.
Result<void> ApplicationPackageExtractor::stripDirectory(const QString& name) const
{
    const QString target = m_targetDirectory.absolutePath();
    QString directory = target + QLatin1Char('/') + name;
    const QFileInfoList children = listEntries(directory);

    bool childNamedLikeParent = false;
    QStringList childNames;
    for (const QFileInfo& child : children) {
        childNames << child.fileName();
        childNamedLikeParent = childNamedLikeParent || child.fileName() == name;
    }
    if (childNamedLikeParent) {
        QString aside;
        for (int attempt = 0; aside.isEmpty() || pathExists(aside) || childNames.contains(QFileInfo(aside).fileName()); ++attempt)
            aside = target + QStringLiteral("/.strip-") + QString::number(attempt) + QLatin1Char('-') + name;
        const Result<void> renamed = renameNoReplace(directory, aside);
        if (!renamed.ok)
            return renamed;
        directory = aside;
    }

    for (const QString& child : childNames) {
        const Result<void> moved = renameNoReplace(directory + QLatin1Char('/') + child, target + QLatin1Char('/') + child);
        if (!moved.ok)
            return moved;
    }
    if (::rmdir(QFile::encodeName(directory).constData()) != 0)
        qCritical() << "Failed to remove" << name;
    return valueResult();
}
