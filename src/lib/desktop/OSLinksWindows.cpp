/*
 * Keeps a Start-menu shortcut in step with an installed tool. Install, change and refresh all end
 * in createShortcut, which stores the relative link path, has the shortcut set up there and then
 * re-targets matching shortcuts on the Desktop and TaskBar. Uninstall removes the shortcut at the
 * recorded path, and cleanupOsLinks deletes links whose target no longer exists. An item whose
 * package has no command gets no shortcut, and the handlers still report success.
 */
#include "desktop/OSLinksWindows.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "foundation/Win32Integration.h"
#include "inventory/LocalFeedItem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString LINK_SUFFIX = QStringLiteral(".lnk");

// Accepts paths with or without the ending, so "Tool" and "Tool.lnk" both give "Tool.lnk".
// Shortcuts found on disk already carry it, stored helper paths do not.
QString withLinkSuffix(const QString& path) { return path.endsWith(LINK_SUFFIX) ? path : path + LINK_SUFFIX; }

QString packageCommand(const LocalFeedItem& item) { return item.getFeedItem().getPackageType().getCommand(); }

// Shortcut targets come back in Windows form; the files are looked up here.
QString toLocalPath(QString path)
{
    // Only on Windows, because elsewhere a backslash is an ordinary file name character.
    if (OS::isWindows)
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

std::optional<QString> resolveShortcutTargetPath(const LocalFeedItem& item)
{
    QString command = packageCommand(item);
    if (command.isEmpty())
        return std::nullopt;
    // A missing "command_x86" key reads as an empty string, so the general command stays in force.
    if (OS::isWindows && Win32Integration::isX86OnlyWindows()) {
        const QString x86Command = item.getFeedItem().getPackageType().toJson().value(QStringLiteral("command_x86")).toString();
        if (!x86Command.isEmpty())
            command = x86Command;
    }
    // A command that does not resolve under the install directory is logged and yields no target,
    // so the caller leaves the shortcut as it is.
    const Result<QString> target = getPathUnderRootDirectory(item.getInstallDir(), command);
    if (!target.ok) {
        qWarning().noquote() << target.error;
        return std::nullopt;
    }
    return std::optional<QString>(target.value);
}

QFileInfoList shortcutCandidates(const QString& folder)
{
    // On Windows, Qt lists .lnk files only when QDir::System is set. Other files come back too, so
    // callers skip whatever readShortcutTarget cannot read. Subfolders are not searched.
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace

OSLinksWindows::OSLinksWindows(const QString& folderName, const ChannelSettings* channelSettings)
    : OSLinks(channelSettings)
    , m_folderName(folderName)
{
}

Result<void> OSLinksWindows::onApplicationInstalled(const LocalFeedItem& item) { return createShortcut(item); }

Result<void> OSLinksWindows::onApplicationChanged(const LocalFeedItem& current, const LocalFeedItem&) { return createShortcut(current); }

Result<void> OSLinksWindows::onApplicationRemoved(const LocalFeedItem&) { return valueResult(); }

Result<void> OSLinksWindows::onApplicationUninstalled(const LocalFeedItem& item)
{
    if (!packageCommand(item).isEmpty())
        removeApplicationShortcut(retrieveItemHelperPath(item));
    return valueResult();
}

Result<void> OSLinksWindows::onApplicationRefresh(const LocalFeedItem& item)
{
    // Read before createShortcut runs, since that stores the new path and the old one is needed to
    // remove the old shortcut.
    const QString recorded = retrieveItemHelperPath(item);
    const QString current = getItemHelperPathImpl(item, getItemLinkName(item));
    // A new feed name or custom name must not leave the old shortcut behind.
    if (recorded != current)
        removeApplicationShortcut(recorded);
    return createShortcut(item);
}

void OSLinksWindows::cleanupOsLinks()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (!m_folderName.isEmpty())
        folder += QLatin1Char('/') + m_folderName;
    qDebug().noquote() << "Cleaning up outdated shotcuts in " + folder;
    for (const QFileInfo& file : shortcutCandidates(folder)) {
        const std::optional<QPair<QString, QString>> link = Win32Integration::readShortcutTarget(file.absoluteFilePath());
        // An unreadable file is kept, because only a link with a known target can be judged
        // outdated.
        if (!link.has_value() || QFileInfo::exists(toLocalPath(link->first)))
            continue;
        qDebug() << "Removing outdated shortcut" << file.absoluteFilePath();
        if (!QFile::remove(file.absoluteFilePath()))
            qWarning() << "Failed to remove" << file.absoluteFilePath();
    }
}

QString OSLinksWindows::desktopFolder() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

QString OSLinksWindows::pinnedTaskBarFolder()
{
    // The two ".." climb over the last two folders of the application data path: from
    // ".../Roaming/Org/App" they lead to ".../Roaming/Microsoft/...".
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        + QStringLiteral("/../../Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar");
}

QString OSLinksWindows::getItemHelperPathImpl(const LocalFeedItem& item, const QString& linkName) const
{
    // A custom name wins and gets no quality added. Otherwise a link name "Tool" stays "Tool" in
    // the first channel and becomes "Tool EAP" in another one whose quality is named "EAP".
    QString name = replaceRestrictedCharsAndTruncate(getCustomName(item));
    if (name.isEmpty()) {
        name = linkName;
        if (item.getChannelId() != FIRST_CHANNEL_ID)
            name += QLatin1Char(' ') + item.getFeedItem().quality().name();
    }
    return m_folderName.isEmpty() ? name : m_folderName + QLatin1Char('/') + name;
}

bool OSLinksWindows::isOwnLinkPath(const QString& path) const
{
    // The colon test also catches drive-relative paths such as "C:Tool", which do not count as
    // absolute.
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('\\')) || path.contains(QLatin1Char(':')))
        return false;
    const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // Empty parts come from doubled or trailing slashes; ".." could lead out of the folder.
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    }
    if (m_folderName.isEmpty())
        return parts.size() == 1;
    // With the folder "Tools", "Tools/IDE" passes, while "Tools" alone and "Other/IDE" do not. The
    // comparison is case-sensitive.
    return parts.size() >= 2 && parts.first() == m_folderName;
}

Result<void> OSLinksWindows::createShortcut(const LocalFeedItem& item) const
{
    if (packageCommand(item).isEmpty())
        return valueResult();
    const QString shortcutPath = storeItemHelperPath(item);
    if (OS::isWindows)
        ensureApplicationShortcut(item, shortcutPath);

    // Brought into native form because it is compared as plain text with the targets read from
    // shortcuts.
    const QString channelFolder = OS::toNativeSeparators(item.getChannel().getChannelDirectory());
    qDebug() << "Updating TaskBar and Desktop shortcuts for" << channelFolder;
    retargetShortcutsIn(desktopFolder(), item, channelFolder);
    retargetShortcutsIn(pinnedTaskBarFolder(), item, channelFolder);
    return valueResult();
}

void OSLinksWindows::retargetShortcutsIn(const QString& folder, const LocalFeedItem& item, const QString& channelFolder) const
{
    // The separator keeps channel "ch-1" from claiming shortcuts into "ch-10".
    const QString channelPrefix = channelFolder + OS::toNativeSeparators(QStringLiteral("/"));
    for (const QFileInfo& file : shortcutCandidates(folder)) {
        const std::optional<QPair<QString, QString>> link = Win32Integration::readShortcutTarget(file.absoluteFilePath());
        // Only shortcuts that already point into the channel are touched; none are added to these
        // folders.
        if (!link.has_value() || !link->first.startsWith(channelPrefix))
            continue;
        qDebug() << "Updating shortcut" << file.absoluteFilePath();
        if (OS::isWindows)
            ensureApplicationShortcut(item, file.absoluteFilePath());
    }
}

void OSLinksWindows::ensureApplicationShortcut(const LocalFeedItem& item, const QString& shortcutPath) const
{
    const std::optional<QString> target = resolveShortcutTargetPath(item);
    if (!target.has_value())
        return;
    // The description shows the custom name as entered, without the character replacement used for
    // the file name.
    const QString customName = getCustomName(item);
    const QString description = customName.isEmpty() ? item.getFeedItem().getPresentableFullNameAndVersion() : customName;
    Win32Integration::ensureShortcut(withLinkSuffix(shortcutPath), description, *target);
}

void OSLinksWindows::removeApplicationShortcut(const QString& shortcutPath)
{
    Win32Integration::removeShortcut(withLinkSuffix(shortcutPath));
}
