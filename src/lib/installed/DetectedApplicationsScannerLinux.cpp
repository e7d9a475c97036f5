/*
 * Finds tool folders through the desktop entries on the system. After the base class's scan,
 * findInstallDirs walks the entries held by the shared DesktopEntryCache, takes a folder from each
 * one that names a tool, and gathers them in a set, so a folder named by several entries is
 * scanned once.
 */
#include "installed/DetectedApplicationsScannerLinux.h"

#include "installed/DesktopEntryCache.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

const QString DetectedApplicationsScannerLinux::WINDOW_CLASS_PREFIX = QStringLiteral("halvorn-");

namespace {

// Snap-style launchers run through "env"; their Icon still points into the tool's folder.
const QString ENV_LAUNCHER_PREFIX = QStringLiteral("env BAMF_DESKTOP_FILE_HINT=");

// A build folder of the program's own tree: <channel>/<build>.
const QRegularExpression OWN_TREE_BUILD(QStringLiteral("ch-\\d+/[0-1.]+"));

// The tool folder named by a desktop entry of the maker's tools, or nothing.
QString installDirOf(const QMap<QString, QString>& entry)
{
    if (!entry.value(QStringLiteral("StartupWMClass")).startsWith(DetectedApplicationsScannerLinux::WINDOW_CLASS_PREFIX))
        return QString();
    const QString exec = entry.value(QStringLiteral("Exec"));
    const QString source = exec.startsWith(ENV_LAUNCHER_PREFIX) ? entry.value(QStringLiteral("Icon")) : exec;
    // The last "/bin" is the one that counts, as a parent folder may hold the same text:
    // "/home/bin/tool/bin/run.sh" gives "/home/bin/tool". Without any "/bin" the whole value is
    // taken.
    const int bin = source.lastIndexOf(QLatin1String("/bin"));
    QString directory = bin < 0 ? source : source.left(bin);
    // The pattern is not anchored, so a match anywhere in the path drops the entry.
    if (OWN_TREE_BUILD.match(directory).hasMatch())
        return QString();
    // Exec may quote its program; cutting at "/bin" leaves the opening quote behind, as in
    // "/opt/tool with its first quote still on, so quotes are removed from the whole text.
    return directory.remove(QLatin1Char('"'));
}

} // namespace

void DetectedApplicationsScannerLinux::scan()
{
    DetectedApplicationsScanner::scan();
    qDebug() << "Scanning non-local Linux applications";
    // An empty list stands for the default locations, see walkDesktopEntriesLocations.
    const QSet<QString> directories = findInstallDirs(QStringList());
    for (const QString& directory : directories)
        scanApplicationByInstallDir(directory);
}

QStringList DetectedApplicationsScannerLinux::getAllDesktopEntriesLocations()
{
    QStringList locations;
    // With an empty file name locateAll returns the application folders themselves.
    for (const QString& location :
        QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation, QString(), QStandardPaths::LocateDirectory))
        locations << QDir::cleanPath(location);
    const QString gnomeApps = QDir::home().absoluteFilePath(QStringLiteral(".gnome/apps"));
    if (QFileInfo(gnomeApps).isDir())
        locations << gnomeApps;
    return locations;
}

void DetectedApplicationsScannerLinux::walkDesktopEntriesLocations(const DesktopEntryCallback& callback, const QStringList& directories)
{
    const QStringList locations = directories.isEmpty() ? getAllDesktopEntriesLocations() : directories;
    for (const QString& location : locations) {
        const DesktopEntryCache::FolderEntries entries = DesktopEntryCache::shared().folder(location);
        for (const DesktopEntryCache::FolderEntry& listed : *entries) {
            // An entry that failed to parse is logged and passed over, so it does not keep the
            // others from the callback.
            if (!listed.entry.ok) {
                qDebug().noquote() << listed.entry.error;
                continue;
            }
            callback(listed.path, listed.entry.value);
        }
    }
}

QSet<QString> DetectedApplicationsScannerLinux::findInstallDirs(const QStringList& directories)
{
    qDebug() << "Checking directories for preinstalled apps" << directories;
    QSet<QString> installDirs;
    // The callback runs only during this call, so it may hold installDirs by reference.
    walkDesktopEntriesLocations(
        [&installDirs](const QString&, const QMap<QString, QString>& entry) {
            const QString directory = installDirOf(entry);
            if (!directory.isEmpty())
                installDirs.insert(directory);
        },
        directories);
    return installDirs;
}
