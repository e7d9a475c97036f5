/*
 * Walks the application roots depth first and hands bundles with a fitting name to the base class,
 * which reads their build file. The set of walked folders is shared by all roots, so a folder
 * reachable from two of them is walked once.
 */
#include "inventory/DetectedApplicationsScannerMac.h"

#include <QDebug>
#include <QFileInfo>

DetectedApplicationsScannerMac::DetectedApplicationsScannerMac()
    : DetectedApplicationsScannerMac(QStringList { QStringLiteral("/Applications"), QDir::homePath() + QStringLiteral("/Applications") })
{
}

DetectedApplicationsScannerMac::DetectedApplicationsScannerMac(const QStringList& applicationRoots)
    : m_applicationRoots(applicationRoots)
{
}

void DetectedApplicationsScannerMac::scan()
{
    DetectedApplicationsScanner::scan();
    qDebug() << "Scanning non-local MacOS applications";
    for (const QString& root : qAsConst(m_applicationRoots))
        scanDirectory(QDir(root));
}

void DetectedApplicationsScannerMac::scanDirectory(const QDir& dir)
{
    const QString canonicalPath = dir.canonicalPath();
    // The canonical path is empty for a folder that does not exist, so a missing root ends here.
    // The path is recorded before descending, since a link to a parent folder would otherwise
    // recurse without end.
    if (canonicalPath.isEmpty() || m_walkedFolders.contains(canonicalPath))
        return;
    m_walkedFolders.insert(canonicalPath);

    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (!name.endsWith(QLatin1String(".app")))
            scanDirectory(QDir(dir.absoluteFilePath(name)));
        else if (canBeOstrandApplicationName(name))
            scanApplicationByInstallDir(QFileInfo(dir.absoluteFilePath(name)).canonicalFilePath());
    }
}
