/*
 * Keeps a build's location, channel and origin as extra keys inside its feed entry, and reads them
 * back from there. The factories resolve the folders, or take them as already canonical, and then
 * add the keys through one helper. Stored paths use forward slashes and are compared and cut as
 * plain text, so a factory that skipped this step would break getChannel and the folder
 * comparisons. Items are not edited in place: changes go through a copy of the JSON and give a new
 * item.
 */
#include "inventory/LocalFeedItem.h"

#include "foundation/OS.h"

#include <QDir>
#include <QFileInfo>

const QString LocalFeedItem::INSTALL_PATH_KEY = QStringLiteral("system-install-path");
const QString LocalFeedItem::APP_PATH_KEY = QStringLiteral("system-app-path");
const QString LocalFeedItem::CHANNEL_KEY = QStringLiteral("system-channel");
const QString LocalFeedItem::PROVIDED_KEY = QStringLiteral("system-provided");
const QString LocalFeedItem::WINDOWS_UNINSTALLER_FILE_KEY = QStringLiteral("system-windows-uninstaller-file");
const QString LocalFeedItem::RUN_AS_ADMINISTRATOR_KEY = QStringLiteral("system-run-as-administrator");

namespace {

// The canonical path of an existing directory, else the text unchanged; forward slashes.
QString resolvedDirectory(const QString& directory)
{
    // canonicalFilePath returns an empty string for a path that does not exist, so it is asked
    // only for an existing directory. A missing folder keeps its given text instead of losing its
    // path.
    const QFileInfo info(directory);
    const QString path = info.isDir() ? info.canonicalFilePath() : directory;
    return QDir::fromNativeSeparators(path);
}

bool isWritableDirectory(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && info.isWritable();
}

} // namespace

LocalFeedItem::LocalFeedItem(const RemoteFeedItem& item)
    : m_item(item)
{
}

namespace {

// The entry with the system keys of a build at resolved folders.
QJsonObject withSystemKeys(QJsonObject entry, const QString& resolvedInstallDirectory, const QString& resolvedApplicationDirectory,
    const QString& channelId, const std::optional<QString>& uninstallerFile, bool provided)
{
    // The entry was taken by value, so the caller's object stays as it was. insert replaces a
    // value already stored under the same key.
    entry.insert(LocalFeedItem::INSTALL_PATH_KEY, resolvedInstallDirectory);
    entry.insert(LocalFeedItem::APP_PATH_KEY, resolvedApplicationDirectory);
    entry.insert(LocalFeedItem::CHANNEL_KEY, channelId);
    entry.insert(LocalFeedItem::PROVIDED_KEY, provided);
    if (uninstallerFile.has_value())
        entry.insert(LocalFeedItem::WINDOWS_UNINSTALLER_FILE_KEY, *uninstallerFile);
    return entry;
}

} // namespace

LocalFeedItem LocalFeedItem::wrap(const QJsonObject& entry, const QString& installDirectory, const QString& applicationDirectory,
    const QString& channelId, const std::optional<QString>& uninstallerFile, bool provided)
{
    return LocalFeedItem(RemoteFeedItem(withSystemKeys(
        entry, resolvedDirectory(installDirectory), resolvedDirectory(applicationDirectory), channelId, uninstallerFile, provided)));
}

LocalFeedItem LocalFeedItem::localApplication(
    const QJsonObject& entry, const QString& installDirectory, const QString& applicationDirectory, const QString& channelId)
{
    return wrap(entry, installDirectory, applicationDirectory, channelId, std::nullopt, false);
}

LocalFeedItem LocalFeedItem::localApplicationInCanonicalFolder(
    const QJsonObject& entry, const QString& canonicalInstallDirectory, const QString& applicationDirectory, const QString& channelId)
{
    // The caller vouches that the install folder is canonical; it is not checked here. When the
    // application folder is the same text, the result is reused and a second file system lookup is
    // saved. The comparison uses the argument as passed, before its separators are converted.
    const QString installDirectory = QDir::fromNativeSeparators(canonicalInstallDirectory);
    const QString resolvedApplicationDirectory
        = applicationDirectory == canonicalInstallDirectory ? installDirectory : resolvedDirectory(applicationDirectory);
    return LocalFeedItem(
        RemoteFeedItem(withSystemKeys(entry, installDirectory, resolvedApplicationDirectory, channelId, std::nullopt, false)));
}

namespace {

// The install folder of a detected tool: a macOS bundle's parent folder.
QString detectedInstallDirectory(const QString& directory)
{
    // On macOS /Applications/Tool.app gives /Applications, so several detected tools can share one
    // install folder. Elsewhere, or without the suffix, the folder is returned unchanged.
    return OS::isMac && directory.endsWith(QLatin1String(".app")) ? QFileInfo(directory).absolutePath() : directory;
}

} // namespace

LocalFeedItem LocalFeedItem::detectedApplication(
    const QJsonObject& entry, const QString& directory, const QString& channelId, const std::optional<QString>& uninstallerFile)
{
    // Only the install folder moves up to the bundle's parent; the application folder stays the
    // bundle itself, which is what tells detected tools apart on macOS.
    return wrap(entry, detectedInstallDirectory(directory), directory, channelId, uninstallerFile, true);
}

LocalFeedItem LocalFeedItem::detectedApplicationInCanonicalFolder(
    const QJsonObject& entry, const QString& canonicalDirectory, const QString& channelId, const std::optional<QString>& uninstallerFile)
{
    // A canonical folder's parent is canonical too.
    const QString directory = QDir::fromNativeSeparators(canonicalDirectory);
    return LocalFeedItem(
        RemoteFeedItem(withSystemKeys(entry, detectedInstallDirectory(directory), directory, channelId, uninstallerFile, true)));
}

std::optional<LocalFeedItem> LocalFeedItem::fromFeedItem(const RemoteFeedItem& item)
{
    const LocalFeedItem local(item);
    // The check runs on the wrapped item because it needs the channel and install folder keys as
    // well as a valid feed entry.
    if (!local.isValid())
        return std::nullopt;
    return local;
}

// A missing key or a value that is not a string reads as an empty string, which isValid and
// getWindowsUninstallerFile treat as absent.
QString LocalFeedItem::stringKey(const QString& key) const { return m_item.value(key).toString(); }

QString LocalFeedItem::getInstallDir() const { return stringKey(INSTALL_PATH_KEY); }

QString LocalFeedItem::getApplicationDir() const { return stringKey(APP_PATH_KEY); }

QString LocalFeedItem::getChannelId() const { return stringKey(CHANNEL_KEY); }

// An item without the flag counts as installed by the program.
bool LocalFeedItem::isDetected() const { return m_item.value(PROVIDED_KEY).toBool(false); }

std::optional<QString> LocalFeedItem::getWindowsUninstallerFile() const
{
    const QString file = stringKey(WINDOWS_UNINSTALLER_FILE_KEY);
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

std::optional<bool> LocalFeedItem::getRunAsAdministrator() const
{
    const QJsonValue value = m_item.value(RUN_AS_ADMINISTRATOR_KEY);
    // Unset is kept apart from false, so a caller can tell "no choice stored" from "do not
    // elevate". A stored value that is not a boolean reads as false.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value.toBool(false);
}

QString LocalFeedItem::getFeedItemFile(const QString& directory)
{
    // Without this check an empty directory would give a path directly under the file system root.
    if (directory.isEmpty())
        return QString();
    return directory + QDir::separator() + QStringLiteral(".feed");
}

LocalChannel LocalFeedItem::getChannel() const
{
    const QString installDir = getInstallDir();
    // A detected tool has no channel folder above it, so its install folder itself serves as the
    // channel directory.
    if (isDetected())
        return LocalChannel(true, installDir, getApplicationType(), getChannelId());
    // The channel directory is the parent of the build's folder: /apps/tool/ch-0/build-1 gives
    // /apps/tool/ch-0. The search for '/' relies on the factories having stored forward slashes. A
    // path without a slash gives an empty directory.
    const int cut = installDir.lastIndexOf(QLatin1Char('/'));
    const QString channelDirectory = cut < 0 ? QString() : installDir.left(cut);
    return LocalChannel(false, channelDirectory, getApplicationType(), getChannelId());
}

// The application folder is not part of the check, so code that needs it must test it separately.
bool LocalFeedItem::isValid() const { return !getChannelId().isEmpty() && !getInstallDir().isEmpty() && m_item.isValid(); }

bool LocalFeedItem::canBeUninstalled() const
{
    if (isInstalled())
        return true;
    // Removing a folder takes write access to its parent as well as to the folder, so both are
    // tested. The path is resolved first, so for a link the parent is that of the real folder. A
    // folder that no longer exists resolves to an empty path, and the answer is false.
    const QFileInfo install(getInstallDir());
    const QString canonical = install.canonicalFilePath();
    const QString parent = canonical.isEmpty() ? QString() : QFileInfo(canonical).dir().canonicalPath();
    return isWritableDirectory(canonical) && isWritableDirectory(parent);
}

bool LocalFeedItem::isEqualByInstallDir(const LocalFeedItem& other) const
{
    // Detected bundles can share their parent as install folder, so there the application folder
    // decides. This item alone selects which path is compared.
    if (OS::isMac && isDetected())
        return getApplicationDir() == other.getApplicationDir();
    return getInstallDir() == other.getInstallDir();
}

bool LocalFeedItem::isEqualByInstallDir(const QJsonObject& other) const
{
    if (OS::isMac && isDetected())
        return getApplicationDir() == other.value(APP_PATH_KEY).toString();
    return getInstallDir() == other.value(INSTALL_PATH_KEY).toString();
}

bool LocalFeedItem::compareByVersion(const LocalFeedItem& a, const LocalFeedItem& b)
{
    return RemoteFeedItem::compareByVersion(a.m_item, b.m_item);
}

LocalFeedItem LocalFeedItem::withRunAsAdministrator(bool runAsAdministrator) const
{
    QJsonObject object = m_item.toJson(false);
    object.remove(RUN_AS_ADMINISTRATOR_KEY);
    object.insert(RUN_AS_ADMINISTRATOR_KEY, runAsAdministrator);
    return LocalFeedItem(RemoteFeedItem(object));
}

// Whatever object the function returns becomes the new item unchecked, so the function must carry
// over the system keys that should survive. An empty result means no item, and this one stays
// unchanged in either case.
std::optional<LocalFeedItem> LocalFeedItem::weave(const std::function<std::optional<QJsonObject>(const QJsonObject&)>& function) const
{
    const std::optional<QJsonObject> woven = function(m_item.toJson(false));
    if (!woven.has_value())
        return std::nullopt;
    return LocalFeedItem(RemoteFeedItem(*woven));
}

QString LocalFeedItem::toDebugString() const
{
    return QStringLiteral("LocalItem{ch: ") + getChannelId() + QStringLiteral(", ") + m_item.toDebugString() + QStringLiteral("}");
}

QDebug operator<<(QDebug debug, const LocalFeedItem& item)
{
    // Restores the stream's settings on return, so that nospace does not affect what the caller
    // prints next.
    QDebugStateSaver saver(debug);
    debug.nospace() << "local app " << item.getApplicationType() << " version " << item.getFeedItem().getPresentableVersion() << " build "
                    << item.getBuild() << " channel " << item.getChannelId();
    return debug;
}
