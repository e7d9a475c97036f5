/*
 * Finds the recent-projects files of a tool, parses them, and works out the time and icon of each
 * project they name. The path functions only compose names; loadXML then deals with files that are
 * not there. A parsed document goes into RecentProjectOpenTimes, whose times
 * getProjectLastModifiedTime prefers to those of files on disk. Failures come back as an empty
 * optional or an empty icon, not as exceptions.
 */
#include "toolconfig/RecentProjectsFiles.h"

#include "feeds/OstrandConfiguration.h"
#include "foundation/OS.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

// Debug lines of the readers carry the id of the thread that searches.
QDebug threadDebug()
{
    QDebug debug = qDebug();
    debug.noquote();
    return debug << QThread::currentThreadId();
}

// Names in `folder` matching the wildcard, ignoring case, as the listing
// yields them.
QStringList matchingFolders(const QString& folder, const QString& pattern, bool includeHidden)
{
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (includeHidden)
        filters |= QDir::Hidden;
    return QDir(folder).entryList(QStringList { pattern }, filters, QDir::Unsorted);
}

// The per-user folder under which getConfigPaths looks for the newer layout, chosen by platform.
QString currentBaseFolder()
{
    if (OS::isWindows) {
        const QString appData = qEnvironmentVariable("APPDATA");
        return appData.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : appData;
    }
    // On macOS Qt gives ~/Library/Application Support for this location and ~/Library/Preferences
    // for the ConfigLocation used in getConfigPaths.
    if (OS::isMac)
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // An empty value counts as unset, as the XDG rules say.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    return configHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : configHome;
}

// No value means the file could not be opened, which lets the caller try another one. An empty
// file that opens still gives an icon, one with no bytes.
std::optional<ProjectIcon> pngIcon(const QString& path, const char* foundText)
{
    QFile icon(path);
    // Unbuffered: read straight into the bytes kept, not through a buffer.
    if (!icon.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        threadDebug() << "Cannot open" << path;
        return std::nullopt;
    }
    threadDebug() << foundText << path;
    return ProjectIcon::fromBytes(icon.readAll(), QStringLiteral("image/png"));
}

} // namespace

// Matches folders only; whether the file exists inside them is not checked. Paths of the older
// layout come first, then those under the base folder.
QStringList getConfigPaths(const OstrandConfiguration& configuration)
{
    const QString pattern = configuration.getConfigDirectoryPattern();
    const QString file = configuration.getRecentProjectsFilename();
    QStringList paths;
    if (pattern.isEmpty())
        return paths;

    if (OS::isMac) {
        const QString preferences = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
        for (const QString& name : matchingFolders(preferences, pattern, false))
            paths << QDir::cleanPath(preferences + '/' + name + QStringLiteral("/options/") + file);
    } else {
        const QString home = QDir::homePath();
        // For the pattern "Foo*" this finds ~/.Foo1 and yields ~/.Foo1/config/options/ plus the
        // file name. Dot folders count as hidden on Unix, so the listing has to include them.
        for (const QString& name : matchingFolders(home, '.' + pattern, true))
            paths << QDir::cleanPath(home + '/' + name + QStringLiteral("/config/options/") + file);
    }

    // In this layout the folder name has no dot and "options" lies directly in it, with no
    // "config" between.
    const QString base = currentBaseFolder() + QStringLiteral("/Halvorn");
    for (const QString& name : matchingFolders(base, pattern, false))
        paths << QDir::cleanPath(base + '/' + name + QStringLiteral("/options/") + file);
    return paths;
}

QString getConfigUserLocationPath(const OstrandConfiguration& configuration, const QString& dataLocation)
{
    // Without this check an empty location would give a path from the root, "/config/options/...".
    if (dataLocation.isEmpty())
        return QString();
    return QDir::cleanPath(dataLocation + QStringLiteral("/config/options/") + configuration.getRecentProjectsFilename());
}

std::optional<QDomDocument> loadXML(const QString& file)
{
    // A file that is absent is an ordinary case and is not logged, unlike one that cannot be
    // opened or parsed.
    if (!QFileInfo::exists(file))
        return std::nullopt;
    threadDebug() << "Reading recent projects from" << file;
    QFile input(file);
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    const bool opened = input.open(QIODevice::ReadOnly);
    if (!opened)
        error = input.errorString();
    // When opening failed, setContent is skipped, so the error text from the file survives and
    // line and column are logged as 0.
    if (!opened || !document.setContent(&input, &error, &line, &column)) {
        qCritical().noquote() << "Failed to parse" << file << "Error at (line" << line << ", column" << column << ":" << error;
        return std::nullopt;
    }
    return document;
}

std::optional<QDateTime> getProjectLastModifiedTime(
    const QDir& metadataFolder, const RecentProjectOpenTimes& openTimes, const QString& rawPath, const QFileInfo& project)
{
    // The raw path must be spelled as in the recent-projects file, because the times are keyed by
    // that text.
    const std::optional<QDateTime> recorded = openTimes.openTime(rawPath);
    if (recorded.has_value())
        return recorded;
    // Next best is the time of workspace.xml in the metadata folder.
    const QFileInfo workspace(metadataFolder.filePath(QStringLiteral("workspace.xml")));
    if (metadataFolder.exists() && workspace.exists())
        return workspace.lastModified();
    // Only a project that is itself a file lends its own time; a project folder without the other
    // two sources has none.
    if (project.isFile())
        return project.lastModified();
    return std::nullopt;
}

ProjectIcon getProjectIcon(const QDir& metadataFolder)
{
    if (!metadataFolder.exists())
        return ProjectIcon();
    const QString light = metadataFolder.filePath(QStringLiteral("icon.png"));
    if (QFileInfo::exists(light)) {
        const std::optional<ProjectIcon> icon = pngIcon(light, "Default icon found at");
        // A light icon that exists but cannot be opened does not end the search; the dark one is
        // tried next.
        if (icon.has_value())
            return *icon;
    }
    const QString dark = metadataFolder.filePath(QStringLiteral("icon_dark.png"));
    // Last choice, so a failure to open it means no icon.
    if (QFileInfo::exists(dark))
        return pngIcon(dark, "Dark icon found at").value_or(ProjectIcon());
    return ProjectIcon();
}
