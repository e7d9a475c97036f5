/*
 * Turns one recent-projects XML file into Project objects without keeping state between calls. The
 * paths of the file are expanded and checked on disk one by one, and each that survives gets its
 * name, icon and open time from its metadata folder and the document. An entry that fails a check
 * is skipped and the rest go on, so the result keeps the file's order. The limit on lone projects
 * is applied last, to what is left.
 */
#include "model/OstrandProjectSource.h"

#include "feeds/OstrandConfiguration.h"
#include "foundation/FileUtils.h"
#include "toolconfig/RecentProjectsFiles.h"

#include <QDebug>
#include <QThread>

namespace {

const QString METADATA_FOLDER = QStringLiteral(".orva");

// The raw paths of the first "recentPaths" option, macros unexpanded.
QStringList recentPaths(const QDomDocument& document)
{
    const QDomNodeList options = document.elementsByTagName(QStringLiteral("option"));
    // The first matching option ends the search even when its list is missing or empty, since a
    // null element has no children to walk.
    for (int i = 0; i < options.size(); ++i) {
        const QDomElement option = options.at(i).toElement();
        if (option.attribute(QStringLiteral("name")) != QLatin1String("recentPaths"))
            continue;
        QStringList paths;
        const QDomElement list = option.firstChildElement(QStringLiteral("list"));
        for (QDomElement item = list.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
            paths << item.attribute(QStringLiteral("value"));
        return paths;
    }
    return {};
}

// The configuration directory: the parent of the "options" folder that
// holds the file.
QString configurationDirectoryOf(const QString& file) { return QFileInfo(QFileInfo(file).absolutePath()).absolutePath(); }

// The metadata folder of a project folder, or of the folder that holds a
// project file; a folder that does not exist stays absent.
QDir metadataFolderOf(const QFileInfo& entry)
{
    // The folder /w/app leads to /w/app/.orva, and the file /w/app.sln to /w/.orva.
    const QString owner = entry.isDir() ? entry.absoluteFilePath() : entry.absolutePath();
    const QString folder = QDir(owner).filePath(METADATA_FOLDER);
    // canonicalFilePath() is empty for a path that does not exist, so the plain path is kept and
    // the callers' exists() tests answer false.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return QDir(canonical.isEmpty() ? folder : canonical);
}

bool isEmptyFolder(const QString& path) { return QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }

QString projectName(const QDir& metadataFolder, const QFileInfo& entry)
{
    const QString nameFile = metadataFolder.filePath(QStringLiteral(".name"));
    if (metadataFolder.exists() && QFileInfo::exists(nameFile)) {
        QFile file(nameFile);
        QByteArray bytes = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.readAll() : QByteArray();
        // Only the bytes before the first NUL are decoded, so "app" followed by NUL padding gives
        // "app".
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        return QString::fromUtf8(bytes).trimmed();
    }
    // A folder "my.app" keeps its full name, while a file "shop.web.sln" loses only the last
    // suffix and becomes "shop.web".
    return entry.isDir() ? entry.fileName() : entry.completeBaseName();
}

} // namespace

QList<Project> OstrandProjectSource::detectProjectsFrom(const OstrandConfiguration& configuration, const QString& file)
{
    const std::optional<QDomDocument> document = loadXML(file);
    if (!document.has_value())
        return {};

    const QString home = QDir::homePath();
    const QString configurationDirectory = configurationDirectoryOf(file);
    const RecentProjectOpenTimes openTimes(*document);
    QList<Project> projects;
    for (const QString& rawPath : recentPaths(*document)) {
        // The raw path stays unchanged beside the expanded one, because the display path and the
        // open-time lookup are given the raw form.
        QString expanded = rawPath;
        expanded.replace(QStringLiteral("$USER_HOME$"), home);
        expanded.replace(QStringLiteral("$APPLICATION_CONFIG_DIR$"), configurationDirectory);
        const QFileInfo entry(expanded);
        if (!entry.exists())
            continue;

        const QString fullPath = entry.canonicalFilePath();
        const QString displayPath = QDir::toNativeSeparators(getPresentablePath(rawPath));
        const QDir metadataFolder = metadataFolderOf(entry);
        // The listing leaves out hidden entries, which on Unix include dot names. The metadata
        // folder is therefore tested first, or a project holding nothing else would count as
        // empty.
        if (entry.isDir() && !metadataFolder.exists() && isEmptyFolder(fullPath)) {
            qDebug().noquote() << QThread::currentThreadId() << rawPath << "is empty" << fullPath;
            continue;
        }
        const std::optional<QDateTime> openTime = getProjectLastModifiedTime(metadataFolder, openTimes, rawPath, entry);
        if (!openTime.has_value()) {
            qDebug().noquote() << QThread::currentThreadId() << "Cannot detect last modified time for" << rawPath;
            continue;
        }
        projects << Project(projectName(metadataFolder, entry), fullPath, displayPath, getProjectIcon(metadataFolder), *openTime);
    }
    // The count is taken after the checks: three listed paths of which one still exists make a
    // lone project.
    if (projects.size() > 1 || configuration.getShowSingleProject())
        return projects;
    return {};
}
