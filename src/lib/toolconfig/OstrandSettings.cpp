/*
 * Looks after the VM options file and the plugins directory that lie beside a build's application
 * folder. Install and change both go through handleVmOptions, which keeps an existing options file
 * or creates one from the first source it finds: the previous build, another build of the channel,
 * the user's own file or the feed's defaults. A copy or upgrade that fails falls back to the
 * defaults. Failures in these steps are logged and not returned to the caller.
 */
#include "toolconfig/OstrandSettings.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "foundation/PathPlaceholders.h"
#include "foundation/Win32Integration.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "inventory/LocalFeedItemsProvider.h"
#include "packages/BuildFiles.h"
#include "toolconfig/VmOptionsEditor.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString USER_VMOPTIONS_MARKER = QStringLiteral(".ambrel.user.vmoptions.processed");

// The file beside the build's application folder, named after it: one of
// the build's own files, which go when the build goes.
QString besideBuild(const LocalFeedItem& item, const QString& suffix) { return BuildFiles::besideBuild(item.getApplicationDir(), suffix); }

// A file's text for the log; the read error in its place.
QString textForLog(const QString& path)
{
    const Result<QByteArray> bytes = readEntireFile(path);
    return bytes.ok ? decodeVmOptionsBytes(bytes.value) : bytes.error;
}

} // namespace

// Both pointers must be non-null and stay valid while options are being handled, because
// getOtherChannelItems goes through them.
OstrandSettings::OstrandSettings(LocalApplicationsHistoryHolder* historyHolder, LocalFeedItemsProvider* localItems)
    : m_historyHolder(historyHolder)
    , m_localItems(localItems)
{
}

// With no previous build, handleVmOptions goes straight to the channel's other builds as a source.
// The plugins directory is applied whatever the options step returned.
Result<void> OstrandSettings::onApplicationInstalled(const LocalFeedItem& item)
{
    const Result<void> result = handleVmOptions(item, std::nullopt);
    applyPluginsDirectory(item, std::nullopt);
    return result;
}

Result<void> OstrandSettings::onApplicationChanged(const LocalFeedItem& item, const LocalFeedItem& previous)
{
    const Result<void> result = handleVmOptions(item, previous);
    applyPluginsDirectory(item, previous);
    return result;
}

Result<void> OstrandSettings::onApplicationRemoved(const LocalFeedItem& item) { return removePluginsDirectory(item); }

Result<void> OstrandSettings::onApplicationUninstalled(const LocalFeedItem&) { return valueResult(); }

Result<void> OstrandSettings::onApplicationRefresh(const LocalFeedItem&) { return valueResult(); }

QString OstrandSettings::getChannelVmOptionsPath(const LocalFeedItem& item) { return besideBuild(item, BuildFiles::OPTIONS_SUFFIX); }

QString OstrandSettings::getPluginsPath(const LocalFeedItem& item) { return besideBuild(item, BuildFiles::PLUGINS_SUFFIX); }

// Callers have three outcomes to tell apart: an error when the item has no platform data, success
// without a value when the feed names no file, and success with the expanded path. The path is not
// checked for existence.
Result<std::optional<QString>> OstrandSettings::getUserVmOptionsPath(const LocalFeedItem& item)
{
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    if (!data.has_value())
        return errorResult("getUserVmOptionsPath: ostrand section wasn't found in feed item");
    QString pattern = data->getUserVmOptionsFile();
    // The 64-bit pattern wins everywhere but on a 32-bit-only Windows; if it is empty, the general
    // one stays.
    if (!Win32Integration::isX86OnlyWindows() && !data->getUserVmOptions64BitFile().isEmpty())
        pattern = data->getUserVmOptions64BitFile();
    if (pattern.isEmpty())
        return valueResult(std::optional<QString>());
    return valueResult(std::optional<QString>(PathPlaceholders::expand(pattern, QStringLiteral("%"), QStringLiteral("%"))));
}

// The marker belongs to the directory, not to the single file: for "/home/u/x/a.vmoptions" it is
// "/home/u/x/.ambrel.user.vmoptions.processed".
QString OstrandSettings::userVmOptionsMarkerPath(const QString& userVmOptionsPath)
{
    return QFileInfo(userVmOptionsPath).dir().filePath(USER_VMOPTIONS_MARKER);
}

// Installed builds of the same channel, without the item itself, which is recognised by its
// install directory. The order matters, since handleVmOptions takes the first one that has an
// options file; a channel without a history keeps the order of the installed feed.
QList<LocalFeedItem> OstrandSettings::getOtherChannelItems(const LocalFeedItem& item) const
{
    QList<LocalFeedItem> others;
    for (const LocalFeedItem& installed : m_localItems->getLocalInstalledFeed()) {
        if (installed.getChannel() == item.getChannel() && !installed.isEqualByInstallDir(item))
            others.append(installed);
    }
    const LocalApplicationsHistory* history = m_historyHolder->getHistory(item.getChannel());
    return history ? history->sortDiskItems(others) : others;
}

// Returns success on every path: a build without platform data has nothing to set up, and the
// steps below log their own failures.
Result<void> OstrandSettings::handleVmOptions(const LocalFeedItem& item, const std::optional<LocalFeedItem>& previous)
{
    if (!item.getFeedItem().getOstrandPlatformData().has_value())
        return valueResult();
    if (OS::isWindows)
        restoreOriginalFilesInBin(item.getInstallDir());
    // Has to come before a source is chosen: the user's file may be copied below, and the property
    // removed here would otherwise be carried into the channel file.
    restoreUserVmOptions(item);

    const QString path = getChannelVmOptionsPath(item);
    // Inside the lambda a return ends only the choice of a source, so the correction after it
    // still runs. The first source that exists wins, and a channel file that is already there is
    // not replaced.
    [&] {
        if (QFileInfo::exists(path)) {
            qDebug().noquote() << "Channel vmoptions file already exists: " + path;
            return;
        }
        if (previous.has_value() && QFileInfo::exists(getChannelVmOptionsPath(*previous))) {
            makeChannelVmOptionsFromPreviousItem(*previous, item);
            return;
        }
        for (const LocalFeedItem& other : getOtherChannelItems(item)) {
            if (QFileInfo::exists(getChannelVmOptionsPath(other))) {
                makeChannelVmOptionsFromPreviousItem(other, item);
                return;
            }
        }
        // An error here counts as having no user file, and the defaults are used.
        const Result<std::optional<QString>> userPath = getUserVmOptionsPath(item);
        if (userPath.ok && userPath.value.has_value() && QFileInfo::exists(*userPath.value)) {
            makeChannelVmOptionsFromUserVmOptions(*userPath.value, item);
            return;
        }
        makeChannelVmOptionsFromItemDefault(item);
    }();
    // If no step managed to create the file, there is nothing to correct. After the defaults were
    // written, ensureCorrectSettings runs here a second time.
    if (QFileInfo::exists(path))
        ensureCorrectSettings(item);
    return valueResult();
}

// Copies the other build's options file and, where the feed defaults of the two builds differ, has
// the copy upgraded from the old defaults to the new ones. The source file stays as it is. If the
// copy or the upgrade fails, the new build gets its own defaults instead.
void OstrandSettings::makeChannelVmOptionsFromPreviousItem(const LocalFeedItem& previousItem, const LocalFeedItem& item)
{
    const QString newPath = getChannelVmOptionsPath(item);
    const QString oldPath = getChannelVmOptionsPath(previousItem);
    // Only the log uses this text, so a read error does not stop the copy.
    const QString oldText = textForLog(oldPath);
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    const std::optional<OstrandPlatformData> previousData = previousItem.getFeedItem().getOstrandPlatformData();
    if (!data.has_value()) {
        qWarning().noquote() << "ASSERT: Empty ostrand_platform_data in " + item.toDebugString();
        return;
    }
    if (!previousData.has_value()) {
        qWarning().noquote() << "ASSERT: Empty previous_ostrand_platform_data in " + previousItem.toDebugString();
        return;
    }
    if (!QFileInfo::exists(oldPath)) {
        qWarning().noquote() << "ASSERT: previous_channel_vm_options_path does not exists: " + oldPath;
        return;
    }
    // QFile::copy does not overwrite, so newPath must not exist yet; handleVmOptions checks that
    // before it calls this.
    if (!QFile::copy(oldPath, newPath)) {
        qCritical().noquote() << "makeChannelVmOptionsFromPreviousItem: unable to copy '" + oldPath + "' to '" + newPath
                + ", trying to restore defaults";
        makeChannelVmOptionsFromItemDefault(item);
        return;
    }
    qInfo().noquote() << "makeChannelVmOptionsFromPreviousItem: copy " + oldPath + " -> " + newPath;

    const QString previousDefault = previousData->getVmOptionsContent();
    const QString nextDefault = data->getVmOptionsContent();
    // With equal defaults there is no change to bring in, and the file stays as copied.
    if (previousDefault == nextDefault)
        return;
    qInfo().noquote() << "Upgrading vmoptions in " + newPath;
    qInfo().noquote() << "Previous content is <<<" + oldText + ">>>";
    qInfo().noquote() << "Previous default vmoptions are <<<" + previousDefault + ">>>";
    qInfo().noquote() << "Next default vmoptions are <<<" + nextDefault + ">>>";
    const Result<void> upgraded = upgradeVmOptions(newPath, previousDefault, nextDefault);
    if (!upgraded.ok) {
        qCritical().noquote() << "makeChannelVmOptionsFromPreviousItem: unable to upgrade '" + newPath + "'."
                + "Previous default vmoptions are '" + previousDefault + "'. Next default vmoptions are '" + nextDefault
                + "'. Error: " + upgraded.error;
        makeChannelVmOptionsFromItemDefault(item);
    }
    // After a failed upgrade this shows the file as the fallback left it.
    qInfo().noquote() << "Upgrade result is <<<" + textForLog(newPath) + ">>>";
}

void OstrandSettings::makeChannelVmOptionsFromUserVmOptions(const QString& userPath, const LocalFeedItem& item)
{
    const QString path = getChannelVmOptionsPath(item);
    // QFile::copy fails when the target exists, so an old file has to go first.
    if (QFileInfo::exists(path))
        QFile::remove(path);
    qInfo().noquote() << "makeChannelVmOptionsFromUserVmOptions: copying user vmoptions from '" + userPath + "' to '" + path;
    if (!QFile::copy(userPath, path)) {
        qCritical().noquote() << "makeChannelVmOptionsFromUserVmOptions: unable to copy '" + userPath + "' to '" + path
                + ", trying to restore defaults";
        makeChannelVmOptionsFromItemDefault(item);
    }
}

// The last resort of the other sources, with no fallback of its own. A failed write is logged, and
// ensureCorrectSettings is then left out.
void OstrandSettings::makeChannelVmOptionsFromItemDefault(const LocalFeedItem& item)
{
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    if (!data.has_value()) {
        qWarning().noquote() << "ASSERT: Empty ostrand_platform_data in " + item.toDebugString();
        return;
    }
    const QString path = getChannelVmOptionsPath(item);
    const QString text = getDefaultVmOptionsContent(*data);
    qInfo().noquote() << "makeChannelVmOptionsFromItemDefault: restoring settings in " + path + " to feed item defaults:\n" + "----- "
            + path + " -----\n" + text + "----- END -----";
    const Result<void> written = writeEntireFile(path, text.toUtf8());
    if (!written.ok) {
        qCritical().noquote() << "makeChannelVmOptionsFromItemDefault: " + written.error;
        return;
    }
    ensureCorrectSettings(item);
}

// Removes one system property from the user's own options file. The marker beside that file
// records that this was done, so later calls return early and a property the user puts back stays.
void OstrandSettings::restoreUserVmOptions(const LocalFeedItem& item)
{
    const Result<std::optional<QString>> userPath = getUserVmOptionsPath(item);
    if (!userPath.ok || !userPath.value.has_value() || !QFileInfo::exists(*userPath.value))
        return;
    const QString path = *userPath.value;
    const QString marker = userVmOptionsMarkerPath(path);
    if (QFileInfo::exists(marker)) {
        qDebug().noquote() << "restoreUserVmOptions: marker file '" + marker + "' exists, skipping any user vmoptions processing";
        return;
    }
    // Written before the edit, so a failed edit is not tried again while the marker exists. If the
    // marker itself cannot be written, the edit still goes ahead and the next call repeats it.
    const Result<void> markerWritten = writeEntireFile(marker, QByteArray());
    if (!markerWritten.ok)
        qCritical().noquote() << "restoreUserVmOptions: unable to create marker file: " + markerWritten.error;
    const Result<void> edited
        = editVmOptions(path, [](VmOptionsEditor& editor) { editor.removeSystemProperty(ide_no_platform_update_property); });
    if (!edited.ok) {
        qCritical().noquote() << "Unable to remove '" + ide_no_platform_update_property + "' in user vmoptions at " + path + ": "
                + edited.error;
    }
}

// Gives each "*.orig" file in the build's bin folder its former name back. completeBaseName drops
// only the last suffix, so "tool.exe.orig" becomes "tool.exe". The list is complete before the
// first rename, a missing folder gives an empty one, and a failed move does not stop the rest.
void OstrandSettings::restoreOriginalFilesInBin(const QString& installDir)
{
    const QDir bin(QDir(installDir).filePath(QStringLiteral("bin")));
    for (const QFileInfo& original : bin.entryInfoList({ QStringLiteral("*.orig") }, QDir::Files | QDir::Hidden)) {
        const QString from = original.absoluteFilePath();
        const QString to = original.dir().filePath(original.completeBaseName());
        qWarning().noquote() << "Renaming " + from + " to " + to;
        if (!Win32Integration::moveFile(from, to, true))
            qCritical().noquote() << "Unable to rename " + from + " to " + to;
    }
}
