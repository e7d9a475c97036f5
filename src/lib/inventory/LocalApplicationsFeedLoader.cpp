#include "inventory/LocalApplicationsFeedLoader.h"

#include "foundation/DesktopUtils.h"
#include "foundation/OS.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringBuilder>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder below a folder of the install tree: its name as listed and its
// canonical path, empty when it could not be resolved.
struct Subfolder {
    QString name;
    QString canonicalPath;
};

// The folders below a folder in canonical form, links to folders included,
// hidden names and everything else left out, in listing order. The listing's
// file types tell folders from links: a folder that is no link is named as
// listed, and only links are resolved, which saves a status read per build
// and resolving every part of its path again.
std::vector<Subfolder> subfoldersOf(const QString& canonicalParent)
{
    std::vector<Subfolder> folders;
    const int parent = ::open(QFile::encodeName(canonicalParent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return folders;
    // The listing is read straight into a buffer on the stack: a scan lists
    // a hundred folders and more, and a directory stream allocates a large
    // buffer and reads the folder's status for each.
    alignas(dirent64) char listing[8192];
    ssize_t listed = 0;
    while ((listed = ::getdents64(parent, listing, sizeof listing)) > 0) {
        for (ssize_t offset = 0; offset < listed;) {
            const auto* item = reinterpret_cast<const dirent64*>(listing + offset);
            offset += item->d_reclen;
            if (item->d_name[0] == '.')
                continue;
            unsigned char type = item->d_type;
            struct stat status { };
            if (type == DT_UNKNOWN) {
                if (::fstatat(parent, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                const QString name = QFile::decodeName(item->d_name);
                folders.push_back({ name, canonicalParent % QLatin1Char('/') % name });
            } else if (type == DT_LNK && ::fstatat(parent, item->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode)) {
                const QString name = QFile::decodeName(item->d_name);
                folders.push_back({ name, QFileInfo(canonicalParent % QLatin1Char('/') % name).canonicalFilePath() });
            }
        }
    }
    ::close(parent);
    return folders;
}

QStringList namesOf(const std::vector<Subfolder>& folders)
{
    QStringList names;
    names.reserve(int(folders.size()));
    for (const Subfolder& folder : folders)
        names << folder.name;
    return names;
}

QString namesInParentheses(const QStringList& names)
{
    return QStringLiteral("(") + names.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The folder the tool runs from. On macOS, disk-image and archive builds hold
// their bundle one level down; a disk image without one is no usable build.
std::optional<QString> applicationDirectoryOf(const QJsonObject& entry, const QString& buildDirectory)
{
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
    if (!dmg)
        return buildDirectory;
    qDebug().noquote() << "Failed to resolve .app directory for 'dmg' package" << item.toDebugString();
    return std::nullopt;
}

} // namespace

LocalApplicationsFeedLoader::LocalApplicationsFeedLoader(const QString& installRoot, FeedMarkerCache& markers)
    : m_installRoot(installRoot)
    , m_markers(&markers)
{
}

Result<QList<LocalFeedItem>> LocalApplicationsFeedLoader::start() const
{
    QList<LocalFeedItem> items;
    const QString appsDir = QFileInfo(QDir(m_installRoot).filePath(QStringLiteral("apps"))).canonicalFilePath();
    if (appsDir.isEmpty())
        return valueResult(items);

    const std::vector<Subfolder> types = subfoldersOf(appsDir);
    qDebug().noquote() << "Detected applications: " << appsDir << namesInParentheses(namesOf(types));
    for (const Subfolder& type : types) {
        if (type.canonicalPath.isEmpty())
            continue;
        const std::vector<Subfolder> channels = subfoldersOf(type.canonicalPath);
        qDebug().noquote() << "Detected channels: " << type.canonicalPath << namesInParentheses(namesOf(channels));
        for (const Subfolder& channel : channels) {
            if (channel.canonicalPath.isEmpty())
                continue;
            const std::vector<Subfolder> builds = subfoldersOf(channel.canonicalPath);
            qDebug().noquote() << "Detected builds: " << channel.canonicalPath << namesInParentheses(namesOf(builds));
            for (const Subfolder& build : builds) {
                if (build.name == QLatin1String("latest") || build.canonicalPath.isEmpty())
                    continue;
                const std::optional<LocalFeedItem> item = loadFeedItemFrom(channel.name, build.canonicalPath, true);
                if (item.has_value())
                    items.append(*item);
            }
        }
    }
    return valueResult(items);
}

std::optional<LocalFeedItem> LocalApplicationsFeedLoader::loadFeedItem(const QString& channelId, const QString& buildDirectory) const
{
    return loadFeedItemFrom(channelId, buildDirectory, false);
}

std::optional<LocalFeedItem> LocalApplicationsFeedLoader::loadFeedItemFrom(
    const QString& channelId, const QString& buildDirectory, bool canonicalBuildDirectory) const
{
    const QString markerPath = buildDirectory + QDir::separator() + QStringLiteral(".feed");
    struct stat status { };
    // Links are followed, as reading the marker follows them.
    if (::stat(QFile::encodeName(markerPath).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        qDebug() << "No .feed marker file: " << buildDirectory;
        return std::nullopt;
    }
    if (status.st_size > MAX_MARKER_SIZE) {
        qDebug() << "Failed to read .feed marker file. File is too big: " << QFileInfo(markerPath).absoluteFilePath();
        return std::nullopt;
    }
    const std::optional<QJsonObject> marker = m_markers->object(
        markerPath, FileIdentity::of(status), [this, &markerPath, &status] { return readMarker(markerPath, status.st_size); });
    if (!marker.has_value())
        return std::nullopt;

    const std::optional<QString> applicationDirectory = applicationDirectoryOf(*marker, buildDirectory);
    if (!applicationDirectory.has_value())
        return std::nullopt;
    const LocalFeedItem item = canonicalBuildDirectory
        ? LocalFeedItem::localApplicationInCanonicalFolder(*marker, buildDirectory, *applicationDirectory, channelId)
        : LocalFeedItem::localApplication(*marker, buildDirectory, *applicationDirectory, channelId);
    if (!item.isValid()) {
        qDebug() << "Failed to read .feed marker file. RemoteFeedItem is not valid: " << QFileInfo(markerPath).absoluteFilePath();
        return std::nullopt;
    }
    qInfo() << "Detected local application: " << buildDirectory << item;
    return item;
}

std::optional<QJsonObject> LocalApplicationsFeedLoader::readMarker(const QString& markerPath, qint64 listedSize) const
{
    // Read through the system's calls: a first scan reads every marker, and
    // a file object costs more calls and copies than the read itself.
    const int file = ::open(QFile::encodeName(markerPath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) {
        qDebug() << "Failed to read .feed marker file: " << QFileInfo(markerPath).absoluteFilePath();
        return std::nullopt;
    }
    // Room for the listed size and a byte more; a file that grew since is
    // read on, but at most to the limit, so that it cannot blow memory. A
    // regular file reads short only at its end.
    QByteArray bytes;
    qint64 filled = 0;
    bool atEnd = false;
    for (qint64 room = qBound<qint64>(0, listedSize, MAX_MARKER_SIZE) + 1; !atEnd; room = qMin(room * 2, MAX_MARKER_SIZE + 1)) {
        bytes.resize(int(room));
        while (filled < room) {
            const ssize_t read = ::read(file, bytes.data() + filled, size_t(room - filled));
            if (read < 0 && errno == EINTR)
                continue;
            if (read > 0)
                filled += read;
            if (read <= 0 || filled < room) {
                atEnd = true;
                break;
            }
        }
        if (room > MAX_MARKER_SIZE)
            break;
    }
    ::close(file);
    bytes.truncate(int(filled));
    if (bytes.size() > MAX_MARKER_SIZE) {
        qDebug() << "Failed to read .feed marker file. File is too big: " << QFileInfo(markerPath).absoluteFilePath();
        return std::nullopt;
    }
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    if (!document.isObject()) {
        qDebug() << "Failed to read .feed marker file. JSON Object was expected: " << QFileInfo(markerPath).absoluteFilePath();
        return std::nullopt;
    }
    return document.object();
}

Result<LocalFeedItem> LocalApplicationsFeedLoader::refreshItem(
    const LocalChannel& channel, const QString& installDirectory, const RemoteFeedItem& /*entry: the disk alone decides*/) const
{
    const std::optional<LocalFeedItem> item = loadFeedItem(channel.getChannelId(), installDirectory);
    if (!item.has_value()) {
        qCritical() << "No item at path " << installDirectory;
        return errorResult("Failed to detect installed item");
    }
    return valueResult(*item);
}
