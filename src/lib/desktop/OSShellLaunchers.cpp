/*
 * Writes and removes the launch script of an installed tool, together with a marker file in the
 * channel directory that records the script's full path. Creating first removes what the marker
 * names, then resolves the path, checks for conflicts and the folder, and writes script and marker
 * in that order. Removing follows the marker and then also looks at the path the item resolves to
 * now. One mutex per object covers both operations from start to end.
 */
#include "desktop/OSShellLaunchers.h"

#include "desktop/OSShellLauncherConflictsResolver.h"
#include "desktop/OSShellLaunchersGenerator.h"
#include "desktop/OSShellLaunchersScriptNameResolver.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/LaunchScriptsFolder.h"
#include "foundation/OS.h"
#include "foundation/OwnModes.h"
#include "foundation/SettingsManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// A larger marker is not read, so no script is removed on its word, but the marker itself is still
// deleted.
constexpr qint64 MAX_MARKER_SIZE = 1023;
const QString MARKER_NAME = QStringLiteral("/.shellLink");
// Mode 0755: everyone may read and run the script, only the owner may change it.
const QFile::Permissions SCRIPT_MODE
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

bool hasPlatformData(const LocalFeedItem& item) { return item.getFeedItem().getOstrandPlatformData().has_value(); }

// A regular file that begins the way this program's scripts begin.
bool isGeneratedScript(const QString& path)
{
    // The link test is needed because isFile follows symbolic links and would accept a link to a
    // regular file.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(path);
    const QByteArray opening = OSShellLaunchersGenerator::generatedOpening(path);
    // A file shorter than the opening reads as fewer bytes and so does not match.
    return file.open(QIODevice::ReadOnly) && file.read(opening.size()) == opening;
}

// Guards deletion, as the path may come from a marker or from settings and the file there may be
// the user's own.
void removeGeneratedScript(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!isGeneratedScript(path)) {
        qInfo() << "Keeping" << path << "because it is not a generated script";
        return;
    }
    QFile::remove(path);
}

// Removes the script the marker names and the marker; returns the path the
// marker named, empty when there was no readable marker.
QString loadAndRemoveLinkFile(const LocalFeedItem& item)
{
    const QString marker = OSShellLaunchers::resolveMarkerFile(item);
    QString recorded;
    QFile file(marker);
    if (file.exists() && file.size() <= MAX_MARKER_SIZE && file.open(QIODevice::ReadOnly)) {
        QByteArray content = file.readAll();
        file.close();
        // The path ends at the first NUL byte, if there is one: "/home/u/bin/tool", NUL, "abc"
        // gives "/home/u/bin/tool".
        const int end = content.indexOf('\0');
        if (end >= 0)
            content.truncate(end);
        recorded = QString::fromUtf8(content);
        removeGeneratedScript(recorded);
        qDebug() << "OSShellLaunchers::remove " << recorded;
    }
    // Deleted even when it was unreadable or its script was kept; createShellScript writes a new
    // one once a script is in place.
    QFile::remove(marker);
    return recorded;
}

Result<void> writeFile(const QString& path, const QString& content)
{
    const QString folder = QFileInfo(path).absolutePath();
    // The folder must exist before the atomic write, which does not get to run if creating it
    // fails.
    if (!OwnModes::makeFolders(folder))
        return errorResult(QStringLiteral("Failed to create the folder of ") + path);
    const Result<void, AtomicWriteError> written = writeFileAtomically(path, content.toUtf8());
    if (!written.ok) {
        const QString verb
            = written.error.step == AtomicWriteError::Step::Open ? QStringLiteral("Failed to open ") : QStringLiteral("Failed to write ");
        return errorResult(verb + path + QStringLiteral(": ") + written.error.reason);
    }
    return valueResult();
}

} // namespace

OSShellLaunchers::OSShellLaunchers(
    SettingsManager* settingsManager, OSShellLaunchersScriptNameResolver* nameResolver, OSShellLauncherConflictsResolver* conflictsResolver)
    : m_settingsManager(settingsManager)
    , m_nameResolver(nameResolver)
    , m_conflictsResolver(conflictsResolver)
{
}

Result<void> OSShellLaunchers::onApplicationInstalled(const LocalFeedItem& item) { return createShellScript(item); }

Result<void> OSShellLaunchers::onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild)
{
    Q_UNUSED(oldBuild)
    return createShellScript(newBuild);
}

// Does nothing on purpose of the split between events: the script goes in
// onApplicationUninstalled.
Result<void> OSShellLaunchers::onApplicationRemoved(const LocalFeedItem& item)
{
    Q_UNUSED(item)
    return valueResult();
}

Result<void> OSShellLaunchers::onApplicationUninstalled(const LocalFeedItem& item) { return removeShellScript(item); }

Result<void> OSShellLaunchers::onApplicationRefresh(const LocalFeedItem& item) { return createShellScript(item); }

QString OSShellLaunchers::resolveMarkerFile(const LocalFeedItem& item) { return item.getChannel().getChannelDirectory() + MARKER_NAME; }

std::optional<QString> OSShellLaunchers::resolveLinkFileName(const LocalFeedItem& item) const
{
    const std::optional<QString> folder = m_settingsManager->getShellLinksFolderOrDefault();
    if (!folder.has_value()) {
        qDebug() << "No shell links folder";
        return std::nullopt;
    }
    const std::optional<QString> name = m_nameResolver->resolveItemPath(item);
    if (!name.has_value()) {
        qDebug().noquote() << "Item " + item.toDebugString() << "has no shell_script_name";
        return std::nullopt;
    }
    // The ".cmd" ending the resolver adds on Windows is no part of the name
    // the check is for; with it no name would pass there.
    const QString windowsEnding = QStringLiteral(".cmd");
    // Only the check sees the shortened name: "tool.cmd" is tested as "tool", and the returned
    // path keeps the ending.
    const bool withEnding = OS::isWindows && name->endsWith(windowsEnding);
    if (!isAllowedFilename(withEnding ? name->chopped(windowsEnding.size()) : *name)) {
        qDebug() << "Item name" << *name << "is not allowed";
        return std::nullopt;
    }
    return *folder + QLatin1Char('/') + *name;
}

Result<void> OSShellLaunchers::createShellScript(const LocalFeedItem& item)
{
    QMutexLocker locker(&m_lock);
    if (!hasPlatformData(item))
        return errorResult(QStringLiteral("Not an Ostrand-based product"));
    // Done before any of the early returns below, so a renamed tool loses its old script even when
    // no new one can be written.
    loadAndRemoveLinkFile(item);

    const std::optional<QString> script = resolveLinkFileName(item);
    const QString marker = resolveMarkerFile(item);
    const Result<QString> text = OSShellLaunchersGenerator::generateShellScript(item);
    // No text, no resolvable path and a name conflict all end in success without a script; a
    // failed folder check or write is returned as an error.
    if (!text.ok)
        return valueResult();
    if (!script.has_value()) {
        qDebug() << "Cannot resolve link filename";
        return valueResult();
    }
    if (m_conflictsResolver->isConflict(item)) {
        qInfo().noquote() << "Item " + item.toDebugString() + " has conflicting name, will not genereate it";
        return valueResult();
    }
    // Checked at every write, as the folder or one above it may have changed hands since the last.
    const Result<void> trusted = LaunchScriptsFolder::check(QFileInfo(*script).path());
    if (!trusted.ok)
        return trusted;
    // The separate link test catches dangling links, for which exists reports false.
    // isGeneratedScript refuses every link, so a script is never written over one.
    if (QFileInfo::exists(*script) || QFileInfo(*script).isSymLink()) {
        if (!isGeneratedScript(*script)) {
            qWarning() << "Not writing the launch script over" << *script << "because it is not a generated script";
            return valueResult();
        }
    }

    // The script first: a marker only ever names a script that was written.
    Result<void> written = writeFile(*script, text.value);
    // Set before the marker is written, so a marker is not left for a script that could not be
    // made executable. Windows has no such mode to set.
    if (written.ok && !OS::isWindows && !QFile::setPermissions(*script, SCRIPT_MODE))
        written = errorResult(QStringLiteral("Failed to set the mode of ") + *script);
    if (written.ok)
        written = writeFile(marker, *script);
    // Whichever step failed, both files go, so that no half-finished pair stays behind.
    if (!written.ok) {
        QFile::remove(*script);
        QFile::remove(marker);
        return written;
    }
    qDebug().noquote() << "OSShellLaunchers::activate. created " + *script;
    return valueResult();
}

Result<void> OSShellLaunchers::removeShellScript(const LocalFeedItem& item)
{
    QMutexLocker locker(&m_lock);
    // Unlike creation, removal treats an item without platform data as success, since there is no
    // script to remove.
    if (!hasPlatformData(item))
        return valueResult();
    const QString recorded = loadAndRemoveLinkFile(item);
    const std::optional<QString> current = resolveLinkFileName(item);
    // Covers a missing marker, where recorded is empty, and a marker that named another path. The
    // recorded path itself was already handled by loadAndRemoveLinkFile.
    if (current.has_value() && *current != recorded && QFileInfo::exists(*current)) {
        removeGeneratedScript(*current);
        qDebug().noquote() << "OSShellLaunchers::deactivate. remove " + *current;
    }
    return valueResult();
}
