#include "packages/ApplicationPackageExtractor.h"

#include "foundation/OS.h"
#include "packages/CompressedFileStream.h"
#include "packages/GzipFileStream.h"
#include "packages/PackageMemberCheck.h"
#include "packages/PackageTreePlan.h"
#include "packages/StagingFolder.h"
#include "packages/StreamedTarExtraction.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// What a gzip file states it unpacks to: its last four bytes, the length of
// the data modulo 4 GiB. The tar stream holds the files and their headers.
std::optional<qint64> gzipStatedSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4 || !file.seek(file.size() - 4))
        return std::nullopt;
    const QByteArray tail = file.read(4);
    if (tail.size() != 4)
        return std::nullopt;
    const auto byte = [&tail](int index) { return qint64(static_cast<unsigned char>(tail[index])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

} // namespace

Result<void> ApplicationPackageExtractor::targz_execute()
{
    if (OS::isWindows)
        return targz_execute_win32();
    return targz_execute_unix();
}

// Each member is read and judged here, and tar gets the accepted ones
// written afresh, without owners or set-id bits and under the names the plan
// gave them: stripped, in canonical form, never below a link. tar never
// reads the package itself, and never meets a link on the way to a member
// (it would make a link that points outside as a placeholder until its end
// anyway). tar writes into a private staging folder inside the target while
// the members are judged; a refused package leaves nothing, an accepted one
// is moved into place.
Result<void> ApplicationPackageExtractor::targz_execute_unix()
{
    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    if (tar.isEmpty())
        return errorResult(QStringLiteral("File is not found: "));
    PackageMemberCheck check(packageName(), m_targetPath, { QLatin1Char('-'), QLatin1Char('d'), QLatin1Char('l'), QLatin1Char('h') });
    // Refused before anything is unpacked when the package says it needs
    // more than there is; the members are held against the space as well.
    if (GzipFileStream::startsLikeGzip(m_packagePath)) {
        const std::optional<qint64> stated = gzipStatedSize(m_packagePath);
        const Result<void> fits = check.checkStatedSize(stated.value_or(0));
        if (!fits.ok)
            return fits;
    }
    const StagingFolder staging(m_targetPath);
    if (!staging.isValid())
        return errorResult(QStringLiteral("Failed to create a staging folder in ") + m_targetPath);

    PackageTreePlan plan(PackageTreePlan::TAR, m_item.getStripDirectories(), check);
    const QStringList options { QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"), QStringLiteral("-C"),
        staging.tree() };
    const Result<void> unpacked = targz_streamInto(tar, options, staging.path(), check, plan);
    if (!unpacked.ok)
        return unpacked;
    return staging.moveInto(m_targetPath, plan.topNames());
}

// gzip, the usual case, is decompressed here; the older compressions that
// `tar -z` also reads by the archive library. tar reads its input in records
// of 1 MiB rather than its default 10 KiB, and writes a file's data in as
// few pieces: a read and a write per 10 KiB were most of its system calls.
Result<void> ApplicationPackageExtractor::targz_streamInto(
    const QString& tar, const QStringList& options, const QString& staging, PackageMemberCheck& check, PackageTreePlan& plan)
{
    const QStringList extract { QStringLiteral("-b"), QStringLiteral("2048"), QStringLiteral("-x"), QStringLiteral("-f"),
        QStringLiteral("-") };
    StreamedTarExtraction extraction(tar, options + extract, staging + QStringLiteral("/errors.txt"), EXTRACT_TIMEOUT_MS);
    Result<void> extracted;
    if (GzipFileStream::startsLikeGzip(m_packagePath)) {
        GzipFileStream package(m_packagePath);
        extracted = extraction.run([&package] { return package.next(); }, check, plan);
    } else {
        CompressedFileStream package(m_packagePath);
        extracted = extraction.run([&package] { return package.next(); }, check, plan);
    }
    if (!extracted.ok && extraction.packageUnreadable())
        return targz_unreadable(tar, extracted.error);
    return extracted;
}

// tar's own listing tells why a package cannot be read, in the words users
// know from it; only if tar reads it after all does the reader's reason stand.
Result<void> ApplicationPackageExtractor::targz_unreadable(const QString& tar, const QString& readerError)
{
    const Result<QByteArray> listing = runListing(tar, { QStringLiteral("-tzf"), m_packagePath });
    return errorResult(listing.ok ? readerError : listing.error);
}

// 7-Zip unpacks a .tar.gz in two runs: the .gz into a scratch directory,
// then the single .tar found there into the target.
Result<void> ApplicationPackageExtractor::targz_execute_win32()
{
    const QString sevenZip = sevenZipPath();
    qDebug() << "7-Zip executable should be in" << OS::getApplicationInstallDir();
    if (!QFile::exists(sevenZip))
        return errorResult("Failed to find 7zip executable in the package");

    QTemporaryDir scratch;
    const QString scratchPath = QDir::toNativeSeparators(QDir(scratch.path()).canonicalPath());
    const Result<void> unpacked
        = executeProcess(sevenZip, { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + scratchPath, m_packagePath });
    if (!unpacked.ok)
        return unpacked;

    const QDir scratchDirectory(scratch.path());
    const QFileInfoList files = scratchDirectory.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    if (files.size() == 1) {
        return executeProcess(sevenZip,
            { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + m_targetPath,
                QDir::toNativeSeparators(files.first().absoluteFilePath()) });
    }
    const QStringList names = scratchDirectory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return errorResult(QStringLiteral("Failed to find extracted .tar from .tar.gz: ") + names.join(QStringLiteral(", ")));
}
