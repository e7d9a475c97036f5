#include "install/ApplicationPackageExtractor.h"

#include "foundation/OS.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

Result<void> ApplicationPackageExtractor::targz_execute()
{
    if (OS::isWindows)
        return targz_execute_win32();
    return targz_execute_unix();
}

// GNU tar keeps every member inside the target on its own: it refuses
// members whose names hold "..", strips a leading "/", and extracts symbolic
// links that point outside as placeholders until the end, so no later member
// is ever written through them. The listing before refuses what tar would
// make but a build must not hold; owners are never restored, and modes pass
// through the umask, which drops set-user-id and set-group-id bits.
Result<void> ApplicationPackageExtractor::targz_execute_unix()
{
    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    if (tar.isEmpty())
        return errorResult(QStringLiteral("File is not found: "));
    const Result<QList<PackageMember>> checked = targz_checkMembers(tar);
    if (!checked.ok)
        return errorResult(checked.error);
    QStringList arguments { QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"), QStringLiteral("-xzf"),
        m_packagePath, QStringLiteral("-C"), m_targetPath };
    const int strip = m_item.getStripDirectories();
    if (strip > 0)
        arguments << QStringLiteral("--strip-components=%1").arg(strip);
    return extractWithinStatedSizes(tar, arguments, checked.value, strip);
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
    const Result<void> unpacked = executeProcess(sevenZip,
        { QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + scratchPath, m_packagePath });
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
