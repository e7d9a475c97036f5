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

QString currentBaseFolder()
{
    if (OS::isWindows) {
        const QString appData = qEnvironmentVariable("APPDATA");
        return appData.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : appData;
    }
    if (OS::isMac)
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // An empty value counts as unset, as the XDG rules say.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    return configHome.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : configHome;
}

// The recorded open time of the entry keyed by the raw path, if any.
Option<QDateTime> recordedOpenTime(const QDomDocument& document, const QString& rawPath)
{
    const QDomNodeList options = document.elementsByTagName(QStringLiteral("option"));
    QDomElement additionalInfo;
    for (int i = 0; i < options.size() && additionalInfo.isNull(); ++i) {
        const QDomElement option = options.at(i).toElement();
        if (option.attribute(QStringLiteral("name")) == QLatin1String("additionalInfo"))
            additionalInfo = option;
    }
    const QDomNodeList entries = additionalInfo.firstChildElement(QStringLiteral("map")).elementsByTagName(QStringLiteral("entry"));
    QDomElement entry;
    for (int i = 0; i < entries.size() && entry.isNull(); ++i) {
        const QDomElement candidate = entries.at(i).toElement();
        if (candidate.hasAttribute(QStringLiteral("key")) && candidate.attribute(QStringLiteral("key")) == rawPath)
            entry = candidate;
    }
    const QDomElement metaInfo
        = entry.firstChildElement(QStringLiteral("value")).firstChildElement(QStringLiteral("RecentProjectMetaInfo"));
    const QDomNodeList metaOptions = metaInfo.elementsByTagName(QStringLiteral("option"));
    for (int i = 0; i < metaOptions.size(); ++i) {
        const QDomElement option = metaOptions.at(i).toElement();
        if (option.attribute(QStringLiteral("name")) != QLatin1String("projectOpenTimestamp"))
            continue;
        const QString value = option.attribute(QStringLiteral("value"));
        bool ok = false;
        const qint64 milliseconds = value.toLongLong(&ok, 10);
        if (ok)
            return QDateTime::fromMSecsSinceEpoch(milliseconds);
        threadDebug() << "Failed to parse project open timestamp" << value;
    }
    return optionNoValue();
}

Option<QString> iconDataUrl(const QString& path, const char* foundText)
{
    QFile icon(path);
    if (!icon.open(QIODevice::ReadOnly)) {
        threadDebug() << "Cannot open" << path;
        return optionNoValue();
    }
    threadDebug() << foundText << path;
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(icon.readAll().toBase64());
}

} // namespace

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
        for (const QString& name : matchingFolders(home, '.' + pattern, true))
            paths << QDir::cleanPath(home + '/' + name + QStringLiteral("/config/options/") + file);
    }

    const QString base = currentBaseFolder() + QStringLiteral("/Halvorn");
    for (const QString& name : matchingFolders(base, pattern, false))
        paths << QDir::cleanPath(base + '/' + name + QStringLiteral("/options/") + file);
    return paths;
}

QString getConfigUserLocationPath(const OstrandConfiguration& configuration, const QString& dataLocation)
{
    if (dataLocation.isEmpty())
        return QString();
    return QDir::cleanPath(dataLocation + QStringLiteral("/config/options/") + configuration.getRecentProjectsFilename());
}

Option<QDomDocument> loadXML(const QString& file)
{
    if (!QFileInfo::exists(file))
        return optionNoValue();
    threadDebug() << "Reading recent projects from" << file;
    QFile input(file);
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    const bool opened = input.open(QIODevice::ReadOnly);
    if (!opened)
        error = input.errorString();
    if (!opened || !document.setContent(&input, &error, &line, &column)) {
        qCritical().noquote() << "Failed to parse" << file << "Error at (line" << line << ", column" << column << ":" << error;
        return optionNoValue();
    }
    return document;
}

Option<QDateTime> getProjectLastModifiedTime(
    const QDir& metadataFolder, const QDomDocument& document, const QString& rawPath, const QFileInfo& project)
{
    const Option<QDateTime> recorded = recordedOpenTime(document, rawPath);
    if (recorded.isPresent())
        return recorded;
    const QFileInfo workspace(metadataFolder.filePath(QStringLiteral("workspace.xml")));
    if (metadataFolder.exists() && workspace.exists())
        return workspace.lastModified();
    if (project.isFile())
        return project.lastModified();
    return optionNoValue();
}

QString getProjectIconUrl(const QDir& metadataFolder)
{
    if (!metadataFolder.exists())
        return QString();
    const QString light = metadataFolder.filePath(QStringLiteral("icon.png"));
    if (QFileInfo::exists(light)) {
        const Option<QString> url = iconDataUrl(light, "Default icon found at");
        if (url.isPresent())
            return url.get();
    }
    const QString dark = metadataFolder.filePath(QStringLiteral("icon_dark.png"));
    if (QFileInfo::exists(dark))
        return iconDataUrl(dark, "Dark icon found at").valueOr(QString());
    return QString();
}
