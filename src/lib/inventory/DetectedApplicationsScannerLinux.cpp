#include "inventory/DetectedApplicationsScannerLinux.h"

#include "inventory/DesktopEntryCache.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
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
    const int bin = source.lastIndexOf(QLatin1String("/bin"));
    QString directory = bin < 0 ? source : source.left(bin);
    if (OWN_TREE_BUILD.match(directory).hasMatch())
        return QString();
    return directory.remove(QLatin1Char('"'));
}

// Logs why the entry could not be read; true when it could not.
bool reportUnreadable(const DesktopEntryCache::FolderEntry& listed)
{
    if (listed.entry.ok)
        return false;
    qDebug().noquote() << listed.entry.error;
    return true;
}

void reportUnreadable(const DesktopEntryCache::FolderEntries& walk)
{
    for (const DesktopEntryCache::FolderEntry& listed : *walk)
        reportUnreadable(listed);
}

// The install folders one folder's walk names, kept with that walk: the
// cache gives the very same walk while nothing in the folder changed, and
// holding it here keeps its address from being reused by another.
class InstallDirsOfWalks {
public:
    QStringList of(const QString& location, const DesktopEntryCache::FolderEntries& walk)
    {
        {
            QMutexLocker locker(&m_mutex);
            const auto found = m_kept.constFind(location);
            if (found != m_kept.constEnd() && found->walk == walk)
                return found->directories;
        }
        QStringList directories;
        for (const DesktopEntryCache::FolderEntry& listed : *walk) {
            if (!listed.entry.ok)
                continue;
            const QString directory = installDirOf(listed.entry.value);
            if (!directory.isEmpty())
                directories << directory;
        }
        QMutexLocker locker(&m_mutex);
        m_kept.insert(location, Kept { walk, directories });
        return directories;
    }

private:
    struct Kept {
        DesktopEntryCache::FolderEntries walk;
        QStringList directories;
    };
    QMutex m_mutex;
    QHash<QString, Kept> m_kept;
};

} // namespace

void DetectedApplicationsScannerLinux::scan()
{
    DetectedApplicationsScanner::scan();
    qDebug() << "Scanning non-local Linux applications";
    const QSet<QString> directories = findInstallDirs(QStringList());
    for (const QString& directory : directories)
        scanApplicationByInstallDir(directory);
}

QStringList DetectedApplicationsScannerLinux::getAllDesktopEntriesLocations()
{
    QStringList locations;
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
        const DesktopEntryCache::FolderEntries entries = DesktopEntryCache::wholeEntries().folder(location);
        for (const DesktopEntryCache::FolderEntry& listed : *entries) {
            if (!reportUnreadable(listed))
                callback(listed.path, listed.entry.value);
        }
    }
}

QSet<QString> DetectedApplicationsScannerLinux::findInstallDirs(const QStringList& directories)
{
    qDebug() << "Checking directories for preinstalled apps" << directories;
    // Never destroyed: a scan on a worker may still use it while the process
    // ends and runs the destructors of statics.
    static auto* const kept = new InstallDirsOfWalks();
    QSet<QString> installDirs;
    const QStringList locations = directories.isEmpty() ? getAllDesktopEntriesLocations() : directories;
    for (const QString& location : locations) {
        const DesktopEntryCache::FolderEntries walk = DesktopEntryCache::detection().folder(location);
        reportUnreadable(walk);
        for (const QString& directory : kept->of(location, walk))
            installDirs.insert(directory);
    }
    DesktopEntryCache::detection().saveWalks();
    return installDirs;
}
