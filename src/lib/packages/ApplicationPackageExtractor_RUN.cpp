#include "packages/ApplicationPackageExtractor.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"

#include <QDebug>
#include <QFile>

// Single-file packages are copied into the build directory under a name made
// of the application type and the build.
Result<QString> ApplicationPackageExtractor::copyExecutable_execute()
{
    const QString destination = m_targetDirectory.absolutePath() + QDir::separator() + m_item.getApplicationType() + QLatin1Char('-')
        + m_item.getBuild() + (OS::isWindows ? QStringLiteral(".exe") : QString());
    qDebug() << "Application executable: " << destination;
    if (!QFile::copy(m_packageFile.absoluteFilePath(), destination))
        return errorResult(QStringLiteral("Failed to copy downloaded file to ") + destination);
    return valueResult(destination);
}

// An AppImage is the tool itself: it becomes executable and takes the name
// the package's "command" gives it, which must stay inside the build
// directory.
Result<void> ApplicationPackageExtractor::appImage_execute()
{
    const Result<QString> copied = copyExecutable_execute();
    if (!copied.ok)
        return errorResult(copied.error);
    const QString copy = copied.value;

    QFile file(copy);
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
        return errorResult(QStringLiteral("Failed to set executable bit for ") + copy);

    const QString command = m_item.getPackageType().getCommand();
    const Result<QString> renamed = getPathUnderRootDirectory(m_targetDirectory.absolutePath(), command);
    if (!renamed.ok) {
        const QString requested = QDir::cleanPath(m_targetDirectory.absoluteFilePath(command));
        return errorResult(
            QStringLiteral("Failed to rename ") + copy + QStringLiteral(" to ") + requested + QStringLiteral(". ") + renamed.error);
    }
    if (!file.rename(renamed.value))
        return errorResult(QStringLiteral("Failed to rename ") + copy + QStringLiteral(" to ") + renamed.value);
    return valueResult();
}
