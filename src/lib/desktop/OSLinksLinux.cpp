/*
 * Keeps one desktop entry per tool channel in step with the installed builds. Install, change and
 * refresh all lead to updateDesktopEntry, which records the entry's path in the build, writes the
 * channel icon, resolves the launcher and hands the keys to writeDesktopFile. Uninstalling takes
 * the path back from the record and deletes that entry. The entry's path and the check on recorded
 * paths both rest on the normalized m_applicationsFolder.
 */
#include "desktop/OSLinksLinux.h"

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/OwnModes.h"
#include "inventory/DetectedApplicationsScannerLinux.h"
#include "inventory/LocalFeedItem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString OSLinksLinux::DEFAULT_WINDOW_CLASS = QStringLiteral("halvorn-ide");
const QString OSLinksLinux::CHANNEL_ICON_FILENAME = QStringLiteral(".icon.svg");

namespace {

const QString ICON_URL_PREFIX = QStringLiteral("data:image/svg+xml;base64,");
const QString DESKTOP_SUFFIX = QStringLiteral(".desktop");

// The window class and the feed name come from the feed; neither may steer
// the entry out of the applications folder or hide control bytes in its name.
QString toSafeFileName(QString name)
{
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return name;
}

// The feed's window class; empty when the feed names none.
QString feedWindowClass(const LocalFeedItem& item)
{
    const std::optional<OstrandPlatformData> platformData = item.getFeedItem().getOstrandPlatformData();
    return platformData.has_value() ? platformData->getStartupWMClass() : QString();
}

// Keeps the entries of different channels apart: "ch-0" gives nothing, "ch-1" gives "-1", and an
// id without the "ch" prefix, such as "beta", is used whole.
QString channelSuffix(const QString& channelId)
{
    if (channelId == OSLinks::FIRST_CHANNEL_ID)
        return QString();
    if (channelId.startsWith(QLatin1String("ch")))
        return channelId.mid(2);
    return channelId;
}

} // namespace

// The folder is stored absolute and normalized because isOwnLinkPath compares it with a recorded
// path's parent as plain text. A trailing slash or ".." kept here would make the handler refuse
// its own entries.
OSLinksLinux::OSLinksLinux(const QString& applicationsFolder, const ChannelSettings* channelSettings)
    : OSLinks(channelSettings)
    , m_applicationsFolder(QDir::cleanPath(QDir(applicationsFolder).absolutePath()))
{
    if (!OwnModes::makeFolders(m_applicationsFolder))
        qWarning() << "Failed to create applications folder" << m_applicationsFolder;
}

Result<void> OSLinksLinux::onApplicationInstalled(const LocalFeedItem& item) { return updateDesktopEntry(item); }

// The old build needs no cleanup here: the file name depends on the window class or link name and
// the channel, not on the install directory, so a new build with the same values overwrites the
// same entry.
Result<void> OSLinksLinux::onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem&)
{
    return updateDesktopEntry(newBuild);
}

Result<void> OSLinksLinux::onApplicationRemoved(const LocalFeedItem&)
{
    // The channel's entry stays with the builds that remain.
    return valueResult();
}

Result<void> OSLinksLinux::onApplicationRefresh(const LocalFeedItem& item) { return updateDesktopEntry(item); }

Result<void> OSLinksLinux::onApplicationUninstalled(const LocalFeedItem& item)
{
    // A package without a command never gets an entry from updateDesktopEntry, so there is nothing
    // to delete.
    if (item.getFeedItem().getPackageType().getCommand().isEmpty())
        return valueResult();
    const QString entryPath = retrieveItemHelperPath(item);
    // QFile::remove also returns false when the file does not exist, so an entry that is already
    // gone is reported as an error and the cache refresh is skipped.
    if (!QFile::remove(entryPath))
        return errorResult(QStringLiteral("Failed to remove desktop file ") + entryPath + QStringLiteral(". "));
    updateIconCache();
    return valueResult();
}

// The feed's window class takes precedence over the link name. Class "tool" in channel "ch-1"
// gives "tool-1.desktop"; without a class, the link name "My Tool" gives "My Tool-1.desktop". The
// name is sanitized after it is joined, so the channel id is covered too.
QString OSLinksLinux::getItemHelperPathImpl(const LocalFeedItem& item, const QString& linkName) const
{
    const QString windowClass = feedWindowClass(item);
    const QString baseName = windowClass.isEmpty() ? linkName : windowClass;
    const QString fileName = toSafeFileName(baseName + channelSuffix(item.getChannelId()) + DESKTOP_SUFFIX);
    return m_applicationsFolder + QLatin1Char('/') + fileName;
}

// Requiring the path to equal its cleaned form rejects "..", "." and doubled slashes before the
// parent is compared. With the folder "/home/u/apps", "/home/u/apps/x.desktop" passes while
// "/home/u/apps/../x.desktop" does not. The check is purely textual apart from what QFileInfo
// splits off, and the file need not exist.
bool OSLinksLinux::isOwnLinkPath(const QString& path) const
{
    const QFileInfo info(path);
    return info.isAbsolute() && QDir::cleanPath(path) == path && info.path() == m_applicationsFolder
        && info.fileName().endsWith(DESKTOP_SUFFIX);
}

QString OSLinksLinux::getChannelIconPath(const LocalFeedItem& item) const
{
    return QDir(item.getChannel().getChannelDirectory()).absoluteFilePath(CHANNEL_ICON_FILENAME);
}

// Compares the icon on disk with the feed's by encoding the file's bytes again, and writes only
// when the two texts differ. A file that cannot be read is logged and then written anew. Failures
// do not reach the caller, so an entry can be written even when its icon could not be.
void OSLinksLinux::updateChannelIcon(const LocalFeedItem& item) const
{
    const QString iconPath = getChannelIconPath(item);
    const QString base64 = item.getFeedItem().getIconUrl().mid(ICON_URL_PREFIX.size());
    QFile current(iconPath);
    if (current.exists()) {
        if (!current.open(QIODevice::ReadOnly)) {
            qWarning() << "Failed to read channel icon" << iconPath << current.errorString();
        } else if (QString::fromLatin1(current.readAll().toBase64()) == base64) {
            return;
        }
    }
    const Result<void, AtomicWriteError> written = writeFileAtomically(iconPath, QByteArray::fromBase64(base64.toLatin1()));
    if (!written.ok)
        qWarning() << "Failed to write channel icon" << iconPath << written.error.reason;
}

QString OSLinksLinux::getEntryName(const LocalFeedItem& item) const { return shownName(getCustomName(item), item); }

// The fallback here is a fixed class, whereas the entry's file name falls back to the link name.
// Tools without a class in the feed therefore share one StartupWMClass but can still have separate
// files.
QString OSLinksLinux::getWindowClass(const LocalFeedItem& item)
{
    const QString windowClass = feedWindowClass(item);
    return windowClass.isEmpty() ? DEFAULT_WINDOW_CLASS : windowClass;
}

void OSLinksLinux::reportClashingEntries(const QString& entryPath, const QString& windowClass)
{
    // The scanned values are compared in their stored form, so the class has to be escaped the
    // same way first.
    const QString storedWindowClass = escapeValue(windowClass);
    DetectedApplicationsScannerLinux::walkDesktopEntriesLocations(
        [&](const QString& path, const QMap<QString, QString>& entry) {
            // The entry about to be updated is skipped, since it normally carries this very class.
            if (path == entryPath || entry.value(QStringLiteral("StartupWMClass")) != storedWindowClass)
                return;
            qCritical().noquote() << "Found clashing Desktop entry for " + windowClass + ":" << path;
            const QString icon = entry.value(QStringLiteral("Icon"));
            if (!QFileInfo::exists(icon))
                qCritical().noquote() << "Icon file" << icon << "doesn't exist, icon in launcher might be broken";
        },
        QStringList());
}

// The path is recorded before the entry is written. If resolving the launcher or writing the entry
// then fails, the error is returned but the record and the channel icon stay in place, and a later
// refresh goes through the same steps again.
Result<void> OSLinksLinux::updateDesktopEntry(const LocalFeedItem& item)
{
    const QString command = item.getFeedItem().getPackageType().getCommand();
    if (command.isEmpty())
        return valueResult();

    const QString entryPath = storeItemHelperPath(item);

    // The icon now lives in the channel directory, so a copy inside the build is deleted; failing
    // to do so does not stop the update.
    const QString oldBuildIcon = QDir(item.getInstallDir()).absoluteFilePath(CHANNEL_ICON_FILENAME);
    if (QFileInfo::exists(oldBuildIcon) && !QFile::remove(oldBuildIcon))
        qWarning() << "Failed to remove" << oldBuildIcon;
    updateChannelIcon(item);

    const Result<QString> launcher = getPathUnderRootDirectory(item.getInstallDir(), command);
    if (!launcher.ok)
        return errorResult(launcher.error);

    const QString windowClass = getWindowClass(item);
    reportClashingEntries(entryPath, windowClass);

    // Exec goes through two layers of escaping: quoteExecArgument here, then escapeValue in
    // writeDesktopFile. A launcher "/opt/a$b" is first quoted as "/opt/a\$b" and ends up in the
    // file as "/opt/a\\$b". The quotes and the "%f" are added outside quoteExecArgument, because
    // it would escape the quotes and double the percent sign.
    const QMap<QString, QString> required {
        { QStringLiteral("Name"), getEntryName(item) },
        { QStringLiteral("Icon"), getChannelIconPath(item) },
        { QStringLiteral("StartupWMClass"), windowClass },
        { QStringLiteral("Comment"), item.getFeedItem().getPresentableDescription() },
        { QStringLiteral("Exec"), QLatin1Char('"') + quoteExecArgument(launcher.value) + QStringLiteral("\" %f") },
        { QStringLiteral("Version"), QStringLiteral("1.0") },
        { QStringLiteral("Type"), QStringLiteral("Application") },
        { QStringLiteral("Categories"), QStringLiteral("Development;IDE;") },
        { QStringLiteral("Terminal"), QStringLiteral("false") },
    };
    return writeDesktopFile(entryPath, required, {});
}
