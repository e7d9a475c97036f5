/*
 * Builds, replaces and removes the launcher bundles that open installed tools on macOS.
 * createLinkApp assembles a bundle in a temporary directory from the template, the tool's icon and
 * a patched Info.plist, and moves it to the link folder as the last step. The path goes into the
 * build's record before that, and refresh and uninstall read the record to find the launcher even
 * after a rename. Deletions of launchers pass through removeOwnLauncher, which leaves paths
 * outside the link folder alone. Copying, moving and recursive deletion are done by system
 * commands.
 */
#include "desktop/OSLinksMacApp.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "foundation/PlistHelper.h"
#include "foundation/Processes.h"
#include "inventory/LocalFeedItem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

constexpr int COMMAND_TIMEOUT_MS = 1200000;
const QString APP_SUFFIX = QStringLiteral(".app");

// "rm -rf" succeeds when the path is missing and, given a symbolic link, removes the link and not
// its target. Launchers are directories, so QFile::remove would not do.
bool removeFileOrDir(const QString& path)
{
    const Result<void> removed
        = Processes::executeProcessAndWait(QStringLiteral("/bin/rm"), { QStringLiteral("-rf"), path }, QString(), COMMAND_TIMEOUT_MS);
    if (!removed.ok) {
        qCritical().noquote() << "Failed to remove" << path + ":" << removed.error;
        return false;
    }
    return true;
}

// QFileInfo::exists follows symbolic links and is false for one whose target is gone; the second
// test catches such a link, which still occupies the path.
bool existsOrIsLink(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The one application bundle a tool's install folder holds.
Result<QString> findToolBundle(const QString& installDir)
{
    const QFileInfoList bundles
        = QDir(installDir, QStringLiteral("*.app"), QDir::Unsorted, QDir::Dirs | QDir::NoDotAndDotDot).entryInfoList();
    // Exactly one bundle is accepted; none and several both end in the error. The canonical path
    // has its symbolic links resolved, and it is what the launcher's Info.plist will name.
    if (bundles.size() == 1)
        return valueResult(bundles.first().canonicalFilePath());
    QStringList names;
    for (const QFileInfo& bundle : bundles)
        names << bundle.fileName();
    qDebug().noquote() << "Too may folders in .dmg: " + names.join(QStringLiteral(", ")) + QStringLiteral(" at ") + installDir;
    return errorResult(QStringLiteral("Failed to find Mac OS X Bundle under ") + installDir);
}

// Copies the template launcher to stagingBundle, without the template's signature.
Result<void> stageTemplate(const QString& templatePath, const QString& stagingBundle, const QString& displayName)
{
    if (!QFileInfo(templatePath).isDir())
        return errorResult(QStringLiteral("Template Linkapp is not found in resources ") + templatePath);
    // stagingBundle must not exist yet: "cp -R" into an existing directory would put the template
    // inside it instead of creating the bundle under that name.
    const Result<void> copied = Processes::executeProcessAndWait(
        QStringLiteral("/bin/cp"), { QStringLiteral("-fRv"), templatePath, stagingBundle }, QString(), COMMAND_TIMEOUT_MS);
    if (!copied.ok)
        return errorResult(QStringLiteral("Failed create Linkapp for ") + displayName + QStringLiteral(": ") + copied.error);
    // The Info.plist is patched later, which would no longer match the template's signature.
    // Failing to strip it is logged and does not stop the launcher from being made.
    const Result<void> stripped = Processes::executeProcessAndWait(QStringLiteral("/bin/rm"),
        { QStringLiteral("-rf"), stagingBundle + QStringLiteral("/Contents/_CodeSignature") }, QString(), COMMAND_TIMEOUT_MS);
    if (!stripped.ok)
        qWarning().noquote() << "Failed to remove the template signature of" << stagingBundle << stripped.error;
    // copyIcon needs this folder, and QFile::copy does not create missing directories.
    QDir().mkpath(stagingBundle + QStringLiteral("/Contents/Resources"));
    return valueResult();
}

// Gives the staged launcher the tool's icon; a tool without one is logged.
void copyIcon(const QString& iconPath, const QString& stagingBundle)
{
    const QString iconTarget = stagingBundle + QStringLiteral("/Contents/Resources/icon.icns");
    // QFile::copy refuses to overwrite, so an icon that came with the template has to go first.
    // When the tool has no icon, the launcher ends up without this file.
    if (QFileInfo::exists(iconTarget))
        QFile::remove(iconTarget);
    if (!QFileInfo(iconPath).isFile())
        qCritical() << "Icon file was not found in original application at " << iconPath;
    else if (!QFile::copy(iconPath, iconTarget))
        qCritical() << "Failed to copy .icns file from " << iconPath << "to" << iconTarget;
}

} // namespace

OSLinksMacApp::OSLinksMacApp(const QString& linkDir, const ChannelSettings* channelSettings, const QString& templatePath)
    : OSLinks(channelSettings)
    , m_linkDir(QDir::cleanPath(QDir(linkDir).absolutePath()))
    , m_templatePath(templatePath)
{
    qDebug() << "MacOS applications link dir" << m_linkDir;
    // Needs m_linkDir, which is already set by the initializer list. The cleanup runs each time a
    // handler is constructed.
    removeLegacyEntries();
}

QString OSLinksMacApp::defaultTemplatePath()
{
    return QFileInfo(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../halvorn-ambrel-launcher.app")))
        .absoluteFilePath();
}

// Uppercase letters count as other characters too: "Tool 2.1" becomes "_ool_2_1" after the fixed
// prefix.
QString OSLinksMacApp::identifierSuffix(const QString& presentableNameAndVersion)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    return QStringLiteral("com.halvorn.apps.activator_") + QString(presentableNameAndVersion).replace(others, QStringLiteral("_"));
}

// Real launchers are directories and match neither branch, so they stay. The System filter is
// needed for symbolic links with a missing target to be listed. A link to a regular file also
// reports isFile, and the isSymLink test in the first branch keeps it from being deleted twice.
void OSLinksMacApp::removeLegacyEntries() const
{
    const QFileInfoList entries = QDir(
        m_linkDir, QStringLiteral("*.app"), QDir::Unsorted, QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                                      .entryInfoList();
    for (const QFileInfo& entry : entries) {
        if (entry.isFile() && !entry.isSymLink()) {
            qDebug().noquote() << "Detected alias: " + entry.fileName();
            removeFileOrDir(entry.absoluteFilePath());
        }
        if (entry.isSymLink()) {
            qDebug().noquote() << "Detected symlink: " + entry.fileName();
            removeFileOrDir(entry.absoluteFilePath());
        }
    }
}

Result<void> OSLinksMacApp::onApplicationInstalled(const LocalFeedItem& item) { return createLinkApp(item); }

Result<void> OSLinksMacApp::onApplicationChanged(const LocalFeedItem& current, const LocalFeedItem&) { return createLinkApp(current); }

// Removing a build leaves the launcher in place; it is deleted in onApplicationUninstalled.
Result<void> OSLinksMacApp::onApplicationRemoved(const LocalFeedItem&) { return valueResult(); }

Result<void> OSLinksMacApp::onApplicationUninstalled(const LocalFeedItem& item) { return removeLinkApp(item); }

Result<void> OSLinksMacApp::onApplicationRefresh(const LocalFeedItem& item)
{
    // The old path must be read before createLinkApp, which overwrites the record with the new
    // one. If the custom name went from "Old" to "New", the record still says "Old.app"; that
    // bundle is removed and "New.app" is created. Without a usable record both paths are computed
    // alike and nothing is removed here.
    const QString oldPath = retrieveItemHelperPath(item);
    const QString newPath = getItemHelperPathImpl(item, getItemLinkName(item));
    qInfo() << "Referesh link. Old" << oldPath << "New" << newPath;
    if (oldPath != newPath)
        removeOwnLauncher(oldPath);
    return createLinkApp(item);
}

// The custom name becomes a file name, so restricted characters are replaced before it is used. If
// it is empty, shownName falls back to the feed's name.
QString OSLinksMacApp::getItemLinkName(const LocalFeedItem& item) const
{
    return shownName(replaceRestrictedCharsAndTruncate(getCustomName(item)), item);
}

QString OSLinksMacApp::getItemHelperPathImpl(const LocalFeedItem&, const QString& linkName) const
{
    return QDir(m_linkDir).absoluteFilePath(linkName + APP_SUFFIX);
}

// As the path must equal its cleaned form, ".." cannot lead out of the folder. A file called just
// ".app", which an empty link name would produce, is refused as well.
bool OSLinksMacApp::isOwnLinkPath(const QString& path) const
{
    const QFileInfo info(path);
    return info.isAbsolute() && QDir::cleanPath(path) == path && info.path() == m_linkDir && info.fileName().endsWith(APP_SUFFIX)
        && info.fileName() != APP_SUFFIX;
}

// A refused path returns true, so callers treat it as handled and not as a failed deletion. False
// means that the rm command itself failed.
bool OSLinksMacApp::removeOwnLauncher(const QString& path) const
{
    if (!isOwnLinkPath(path)) {
        qWarning() << "Not removing" << path << "outside the launcher folder";
        return true;
    }
    return removeFileOrDir(path);
}

// Other systems and package types other than "dmg" and "zip" end in success without a launcher.
// The tool bundle is looked up before the record is stored, so a build without a single bundle
// leaves the record untouched. Errors after that point are returned with the new path already
// recorded.
Result<void> OSLinksMacApp::createLinkApp(const LocalFeedItem& item) const
{
    if (!OS::isMac) {
        qDebug() << "Linksapp creation is only supported on MacOS via OSLinksMac";
        return valueResult();
    }
    const RemoteFeedItem& feedItem = item.getFeedItem();
    const QString packageType = feedItem.getPackageType().getPackageType();
    if (packageType != QLatin1String("dmg") && packageType != QLatin1String("zip")) {
        qDebug() << "Only DMG and ZIP packages are supported for Linkapp alias creation on MacOS via OSLinksMac";
        return valueResult();
    }

    const Result<QString> toolBundle = findToolBundle(item.getInstallDir());
    if (!toolBundle.ok)
        return errorResult(toolBundle.error);

    if (!QFileInfo::exists(m_linkDir) && !QDir().mkpath(m_linkDir))
        return errorResult(QStringLiteral("Failed to create applications link dir ") + m_linkDir);

    const QString launcherPath = storeItemHelperPath(item);
    qDebug() << "Creating link from " << toolBundle.value;
    qDebug() << "Creating link to   " << launcherPath;

    // The directory is deleted when this object goes out of scope, so an early return leaves no
    // half-built bundle behind.
    QTemporaryDir staging;
    const QString stagingBundle = QDir(staging.path()).absoluteFilePath(QStringLiteral("theApp"));
    const QString customName = replaceRestrictedCharsAndTruncate(getCustomName(item));
    // Without a custom name the display name includes the version, while the launcher's file name,
    // which comes from getItemLinkName, does not. The file can thus keep its name across updates.
    const QString displayName = customName.isEmpty() ? feedItem.getPresentableFullNameAndVersion() : customName;
    const Result<void> staged = stageTemplate(m_templatePath, stagingBundle, displayName);
    if (!staged.ok)
        return staged;

    PlistHelper::PListParsed parsed;
    PlistHelper::readPlist(toolBundle.value, parsed);
    copyIcon(parsed.iconPath, stagingBundle);

    // The icon name has to match the file that copyIcon writes into Resources. The identifier is
    // built from the feed's name and version, so a custom name does not change it.
    const PlistHelper::PListUpdate update { displayName, identifierSuffix(feedItem.getPresentableFullNameAndVersion()),
        feedItem.getPresentableVersion(), toolBundle.value, QStringLiteral("icon.icns") };
    qInfo() << "Patching template Info.plist. Link=" << toolBundle.value << " icon " << update.iconFile;
    PlistHelper::patchPlist(stagingBundle, update);

    // The old launcher has to go before the move, because mv would place the new bundle inside an
    // existing directory instead of replacing it. It is removed this late so that a failure while
    // staging leaves the previous launcher usable.
    if (existsOrIsLink(launcherPath) && !removeOwnLauncher(launcherPath))
        qCritical() << "Failed to remove existing Linkapp: " << launcherPath;

    const Result<void> moved
        = Processes::executeProcessAndWait(QStringLiteral("/bin/mv"), { stagingBundle, launcherPath }, QString(), COMMAND_TIMEOUT_MS);
    if (!moved.ok) {
        qCritical() << "mv call failed to create the link from " << toolBundle.value << " to " << launcherPath << moved.error;
        return errorResult(QStringLiteral("Failed to create link app at ") + launcherPath + QStringLiteral(" to ") + toolBundle.value);
    }
    return valueResult();
}

// A launcher that is already gone counts as success. Reading the path also deletes the record, so
// if the removal fails, another attempt has to rely on the path computed from the current names.
Result<void> OSLinksMacApp::removeLinkApp(const LocalFeedItem& item) const
{
    const QString path = retrieveItemHelperPath(item);
    qDebug() << "Resolved symlink file path" << path;
    if (existsOrIsLink(path) && !removeOwnLauncher(path))
        return errorResult(QStringLiteral("Failed to remove symlink ") + path + QStringLiteral(". "));
    return valueResult();
}
