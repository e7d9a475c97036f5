/*
 * Starts a Windows build that names no command, by finding the single executable that lies
 * directly in its install directory.
 */
#include "packages/ApplicationRunAction.h"

#include "foundation/OS.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

Result<void> ApplicationRunAction::execute_run(const QStringList& extraArguments, bool wait)
{
    if (!OS::isWindows)
        return errorResult("Only Windows is supported for 'run' package type");
    const QDir installDirectory(m_item.getInstallDir());
    if (!installDirectory.exists())
        return errorResult(QStringLiteral("Application directory not found: ") + installDirectory.path());
    // Subfolders are not searched. QDir name filters ignore case by default, so 'Tool.EXE' counts
    // as well.
    const QStringList executables
        = installDirectory.entryList({ QStringLiteral("*.exe") }, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    if (executables.size() != 1) {
        qDebug() << "Expected one executable in" << installDirectory.path() << "found" << executables;
        return errorResult(QStringLiteral("Too many .exe files: ") + executables.join(QStringLiteral(", ")));
    }
    // Links are resolved, so executeProcess takes the real file's folder as the working directory.
    const QString executable = QFileInfo(installDirectory.filePath(executables.first())).canonicalFilePath();
    qDebug().noquote() << "Found executable: " + executable;
    return executeProcess(executable, packageArguments(extraArguments), wait);
}
