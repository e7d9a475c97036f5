#include "installed/DetectedApplicationsScannerLinux.h"

#include "installed/DesktopEntryCache.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct ListedEntry {
    QString name;
    DesktopEntryCache::Identity identity;
};

// The desktop entries of one folder: files and links to files (broken links
// and hidden files drop out) named "*.desktop", case ignored, sorted by name
// with case ignored. Read with one directory listing and one status read per
// entry, relative to the open folder, since a rescan walks thousands of them.
std::vector<ListedEntry> listDesktopEntries(const QString& location)
{
    std::vector<ListedEntry> entries;
    const int folder = ::open(QFile::encodeName(location).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return entries;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return entries;
    }
    while (const dirent* item = ::readdir(listing)) {
        if (item->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(item->d_name);
        if (!name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
            continue;
        struct stat status { };
        if (::fstatat(folder, item->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))
            continue;
        entries.push_back({ name, DesktopEntryCache::Identity::of(status) });
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& left, const ListedEntry& right) {
        const int ignoringCase = left.name.compare(right.name, Qt::CaseInsensitive);
        return ignoringCase != 0 ? ignoringCase < 0 : left.name < right.name;
    });
    return entries;
}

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
        for (const ListedEntry& listed : listDesktopEntries(location)) {
            const QString path = location + QLatin1Char('/') + listed.name;
            const Result<QMap<QString, QString>> entry = DesktopEntryCache::shared().parse(path, listed.identity);
            if (!entry.ok) {
                qDebug().noquote() << entry.error;
                continue;
            }
            callback(path, entry.value);
        }
    }
}

QSet<QString> DetectedApplicationsScannerLinux::findInstallDirs(const QStringList& directories)
{
    qDebug() << "Checking directories for preinstalled apps" << directories;
    QSet<QString> installDirs;
    walkDesktopEntriesLocations(
        [&installDirs](const QString&, const QMap<QString, QString>& entry) {
            const QString directory = installDirOf(entry);
            if (!directory.isEmpty())
                installDirs.insert(directory);
        },
        directories);
    return installDirs;
}
