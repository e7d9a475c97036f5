/*
 * Walks apps/type/channel/build below the install root and makes a LocalFeedItem of each build
 * folder whose .feed marker holds a valid JSON description. start() covers the whole tree, while
 * loadFeedItem and refreshItem look at one folder; all of them end in loadFeedItemFrom. A folder
 * without a usable marker is left out of the walk, but refreshItem reports it as an error.
 */
#include "installed/LocalApplicationsFeedLoader.h"

#include "foundation/DesktopUtils.h"
#include "foundation/OS.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

QStringList listSubdirectories(const QString& directory)
{
    return QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
}

QString namesInParentheses(const QStringList& names)
{
    return QStringLiteral("(") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The folder the tool runs from. On macOS, disk-image and archive builds hold
// their bundle one level down; a disk image without one is no usable build.
std::optional<QString> applicationDirectoryOf(const QJsonObject& entry, const QString& buildDirectory)
{
    // Elsewhere than on macOS the build folder itself is the application folder, whatever the
    // package type.
    if (!OS::isMac)
        return buildDirectory;
    const RemoteFeedItem item(entry);
    const QString packageType = item.getPackageType().getPackageType();
    const bool dmg = packageType == QLatin1String("dmg");
    if (!dmg && packageType != QLatin1String("zip"))
        return buildDirectory;
    const Result<QString> bundle = getMacAppUnderDirectory(buildDirectory);
    if (bundle.ok)
        return bundle.value;
    // A zip without a bundle still counts, with the build folder as its application folder; only a
    // dmg gives nothing.
    if (!dmg)
        return buildDirectory;
    qDebug().noquote() << "Failed to resolve .app directory for 'dmg' package" << item.toDebugString();
    return std::nullopt;
}

// The canonical path of the folder name below a folder in canonical form, or
// an empty text when it is no folder. A folder that is no link is named as
// listed, which saves resolving every part of its path again.
QString canonicalSubfolder(const QString& canonicalParent, const QString& name)
{
    // The parent must be canonical already, or the path returned for a plain folder would not be.
    // With the parent /opt/apps, a plain folder "tool" gives /opt/apps/tool, and a link of that
    // name to /data/tool gives /data/tool.
    const QString path = canonicalParent + QLatin1Char('/') + name;
    const QFileInfo info(path);
    // isDir follows the link, so a dangling link or one to a file gives the empty text.
    if (info.isSymLink())
        return info.isDir() ? info.canonicalFilePath() : QString();
    return info.isDir() ? path : QString();
}

} // namespace

LocalApplicationsFeedLoader::LocalApplicationsFeedLoader(const QString& installRoot)
    : m_installRoot(installRoot)
{
}

Result<QList<LocalFeedItem>> LocalApplicationsFeedLoader::start() const
{
    QList<LocalFeedItem> items;
    // canonicalFilePath is empty for a path that does not exist, so a root without an "apps"
    // folder gives an empty list and no error. The result is also the canonical parent that
    // canonicalSubfolder needs; each level below passes its own result on.
    const QString appsDir = QFileInfo(QDir(m_installRoot).filePath(QStringLiteral("apps"))).canonicalFilePath();
    if (appsDir.isEmpty())
        return valueResult(items);

    const QStringList types = listSubdirectories(appsDir);
    qDebug().noquote() << "Detected applications: " << appsDir << namesInParentheses(types);
    for (const QString& type : types) {
        const QString typeDir = canonicalSubfolder(appsDir, type);
        if (typeDir.isEmpty())
            continue;
        const QStringList channels = listSubdirectories(typeDir);
        qDebug().noquote() << "Detected channels: " << typeDir << namesInParentheses(channels);
        for (const QString& channel : channels) {
            const QString channelDir = canonicalSubfolder(typeDir, channel);
            if (channelDir.isEmpty())
                continue;
            const QStringList builds = listSubdirectories(channelDir);
            qDebug().noquote() << "Detected builds: " << channelDir << namesInParentheses(builds);
            for (const QString& build : builds) {
                // Skipped by its name alone, whether it is a link or a real folder, so it is never
                // listed as a build of its own.
                if (build == QLatin1String("latest"))
                    continue;
                const QString buildDir = canonicalSubfolder(channelDir, build);
                if (buildDir.isEmpty())
                    continue;
                // The channel id is the folder's name as listed, even when the folder is a link to
                // one named differently. The path came from canonicalSubfolder, hence the true.
                const std::optional<LocalFeedItem> item = loadFeedItemFrom(channel, buildDir, true);
                if (item.has_value())
                    items.append(*item);
            }
        }
    }
    return valueResult(items);
}

std::optional<LocalFeedItem> LocalApplicationsFeedLoader::loadFeedItem(const QString& channelId, const QString& buildDirectory) const
{
    // The caller's path has not been resolved here, so it must not be passed off as canonical.
    return loadFeedItemFrom(channelId, buildDirectory, false);
}

std::optional<LocalFeedItem> LocalApplicationsFeedLoader::loadFeedItemFrom(
    const QString& channelId, const QString& buildDirectory, bool canonicalBuildDirectory) const
{
    const QString markerPath = buildDirectory + QDir::separator() + QStringLiteral(".feed");
    const QFileInfo marker(markerPath);
    // A folder named .feed exists too, so being a regular file is tested as well.
    if (!marker.exists() || !marker.isFile()) {
        qDebug() << "No .feed marker file: " << buildDirectory;
        return std::nullopt;
    }
    if (marker.size() > MAX_MARKER_SIZE) {
        qDebug() << "Failed to read .feed marker file. File is too big: " << marker.absoluteFilePath();
        return std::nullopt;
    }
    QFile file(markerPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to read .feed marker file: " << marker.absoluteFilePath();
        return std::nullopt;
    }
    // Read at most the limit, so a file that grew since the size test cannot blow memory.
    QByteArray bytes = file.read(MAX_MARKER_SIZE + 1);
    // The one byte read beyond the limit tells a file of exactly the limit, which is accepted,
    // from a longer one.
    if (bytes.size() > MAX_MARKER_SIZE) {
        qDebug() << "Failed to read .feed marker file. File is too big: " << marker.absoluteFilePath();
        return std::nullopt;
    }
    // Everything from the first NUL on is dropped: {"a":1} followed by two NUL bytes is cut from 9
    // bytes to 7. A NUL at the very start leaves nothing, which then fails the object test.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // Going through QString replaces invalid UTF-8 sequences, so the parser gets well-formed text
    // and a stray byte inside a string does not make it reject the whole marker.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    if (!document.isObject()) {
        qDebug() << "Failed to read .feed marker file. JSON Object was expected: " << marker.absoluteFilePath();
        return std::nullopt;
    }

    const std::optional<QString> applicationDirectory = applicationDirectoryOf(document.object(), buildDirectory);
    if (!applicationDirectory.has_value())
        return std::nullopt;
    // Both calls take the same values; the flag only picks the one meant for a build folder that
    // is known to be canonical.
    const LocalFeedItem item = canonicalBuildDirectory
        ? LocalFeedItem::localApplicationInCanonicalFolder(document.object(), buildDirectory, *applicationDirectory, channelId)
        : LocalFeedItem::localApplication(document.object(), buildDirectory, *applicationDirectory, channelId);
    if (!item.isValid()) {
        qDebug() << "Failed to read .feed marker file. RemoteFeedItem is not valid: " << marker.absoluteFilePath();
        return std::nullopt;
    }
    qInfo() << "Detected local application: " << buildDirectory << item;
    return item;
}

Result<LocalFeedItem> LocalApplicationsFeedLoader::refreshItem(
    const LocalChannel& channel, const QString& installDirectory, const RemoteFeedItem& /*entry: the disk alone decides*/) const
{
    // The marker is read afresh, and a folder whose marker is gone or invalid becomes an error,
    // not an empty result.
    const std::optional<LocalFeedItem> item = loadFeedItem(channel.getChannelId(), installDirectory);
    if (!item.has_value()) {
        qCritical() << "No item at path " << installDirectory;
        return errorResult("Failed to detect installed item");
    }
    return valueResult(*item);
}
