/*
 * Gathers items from three sources in turn: uninstall entries of the registry, Visual Studio
 * version keys of the registry, and the instances listed by VisualStudio2017. Uninstall entries
 * only supply folders, which the base class checks through their build file. The two Visual Studio
 * parts build their items directly and pass them to addFeedItem, one for the installation itself
 * and one for each extra configuration hive. Entries that fail a check are skipped one by one, so
 * a broken installation does not end the scan.
 */
#include "inventory/DetectedApplicationsScannerWindows.h"

#include "foundation/Win32Integration.h"
#include "inventory/VisualStudio.h"
#include "inventory/VisualStudio2017.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

using Hive = Win32Integration::RegistryHive;

const QString UNINSTALL_KEY = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
const QString VISUAL_STUDIO_KEY = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio");

QString subKey(const QString& key, const QString& name) { return key + QLatin1Char('\\') + name; }

} // namespace

const QMap<QString, QString> DetectedApplicationsScannerWindows::ourVsMarketingVersionsMap {
    { QStringLiteral("8.0"), QStringLiteral("2005") },
    { QStringLiteral("9.0"), QStringLiteral("2008") },
    { QStringLiteral("10.0"), QStringLiteral("2010") },
    { QStringLiteral("11.0"), QStringLiteral("2012") },
    { QStringLiteral("12.0"), QStringLiteral("2013") },
    { QStringLiteral("14.0"), QStringLiteral("2015") },
    { QStringLiteral("15.0"), QStringLiteral("2017") },
};

void DetectedApplicationsScannerWindows::scan()
{
    DetectedApplicationsScanner::scan();
    scanUninstallEntries();
    scanVisualStudioVersions();
    scanVisualStudio2017Instances(VisualStudio2017::enumerateInstances());
}

void DetectedApplicationsScannerWindows::scanUninstallEntries()
{
    // Per-user installs register under the current user and machine-wide ones under the local
    // machine, so both hives are read.
    for (const Hive hive : { Hive::CurrentUser, Hive::LocalMachine }) {
        for (const QString& entry : Win32Integration::listRegKeys(hive, UNINSTALL_KEY)) {
            // The test is on the name of the registry key, not on DisplayName, and comes first so
            // that values are read only for likely entries.
            if (!canBeOstrandApplicationName(entry))
                continue;
            const QString key = subKey(UNINSTALL_KEY, entry);
            const QString location = Win32Integration::readRegValue(hive, key, QStringLiteral("InstallLocation"));
            const QString displayName = Win32Integration::readRegValue(hive, key, QStringLiteral("DisplayName"));
            const QString displayVersion = Win32Integration::readRegValue(hive, key, QStringLiteral("DisplayVersion"));
            // An entry can outlive its files, so the folder must still exist. The display name and
            // version must be present but are only logged; the product and build come from the
            // build file.
            if (location.isEmpty() || displayName.isEmpty() || displayVersion.isEmpty() || !QFileInfo(location).isDir())
                continue;
            qDebug() << "Detected application " << location << displayName << "(" << displayVersion << ")";
            scanApplicationByInstallDir(location);
        }
    }
}

void DetectedApplicationsScannerWindows::scanVisualStudioVersions()
{
    for (const QString& version : Win32Integration::listRegKeys(Hive::LocalMachine, VISUAL_STUDIO_KEY)) {
        const QString installDir
            = Win32Integration::readRegValue(Hive::LocalMachine, subKey(VISUAL_STUDIO_KEY, version), QStringLiteral("InstallDir"));
        if (installDir.isEmpty() || !QFileInfo(installDir).isDir())
            continue;
        // InstallDir is the folder that holds devenv.exe itself, unlike the installation path of a
        // 2017+ instance, where the file lies under Common7/IDE.
        const QString executable = QDir(installDir).filePath(QStringLiteral("devenv.exe"));
        if (!QFileInfo::exists(executable)) {
            qDebug() << "InstallDir for Visual Studio" << installDir << "is present, but executable" << executable << "is missing";
            continue;
        }
        qDebug() << "Detected Visual Studio version" << version << "at" << installDir;
        // Falls back to the version key when the map has no year: "14.0" becomes "Visual Studio
        // 2015", while "16.0" would become "Visual Studio 16.0".
        const QString name = QStringLiteral("Visual Studio ") + ourVsMarketingVersionsMap.value(version, version);
        addFeedItem(VisualStudio::makeVisualStudioFeedItem(executable, version, QString(), std::nullopt, name));

        // The user's own configuration hives are named after the version.
        for (const QString& userKey : Win32Integration::listRegKeys(Hive::CurrentUser, VISUAL_STUDIO_KEY)) {
            // For version "14.0", the key "14.0" is the main configuration already added above,
            // and keys such as "14.0_Config" are not taken as hives. "14.0Exp" passes and gives
            // the hive "Exp".
            if (!userKey.startsWith(version) || userKey.startsWith(version + QLatin1Char('_')) || userKey == version)
                continue;
            const QString hive = userKey.mid(version.size());
            qDebug() << "Detected Visual Studio User Hive " << hive;
            addFeedItem(VisualStudio::makeVisualStudioFeedItem(executable, version, hive, std::nullopt, name));
        }
    }
}

void DetectedApplicationsScannerWindows::scanVisualStudio2017Instances(const QList<VisualStudio2017Instance>& instances)
{
    for (const VisualStudio2017Instance& instance : instances) {
        qDebug() << "Working Visual Studio 2017+ install: " << instance.instanceId << instance.displayName << instance.installationVersion
                 << "at" << instance.installationPath;
        if (!QFileInfo(instance.installationPath).isDir()) {
            qWarning() << "Skipping VS install since install path" << instance.installationPath << "does not exists";
            continue;
        }
        const QString executable = QDir(instance.installationPath).filePath(QStringLiteral("Common7/IDE/devenv.exe"));
        if (!QFileInfo::exists(executable)) {
            qWarning() << "Skipping VS install since devenv path" << executable << "does not exists (but instance path"
                       << instance.installationPath << "exists)";
            continue;
        }
        // Passed on with the installation and with each of its hives, whereas the items from
        // registry version keys carry no instance id.
        const std::optional<QString> instanceId = instance.instanceId;
        addFeedItem(
            VisualStudio::makeVisualStudioFeedItem(executable, instance.installationVersion, QString(), instanceId, instance.displayName));

        // The two steps up leave the application's own folder and its organisation's folder, which
        // leads to the user's local application data. cleanPath resolves them in the text alone,
        // so neither folder has to exist.
        const QString hivesFolder = QDir::cleanPath(
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/../../Microsoft/VisualStudio"));
        qInfo() << "Visual Studio hives folder" << hivesFolder;
        const QStringList parts = instance.installationVersion.split(QLatin1Char('.'));
        // The folder prefix needs a major and a minor number. Without them only the hives are
        // skipped, as the installation itself was added above.
        if (parts.size() < 2)
            continue;
        // Version "15.0.26228.4" with instance id "ab12cd34" gives the prefix "15.0_ab12cd34", so
        // a folder "15.0_ab12cd34Exp" stands for the hive "Exp".
        const QString prefix = parts.at(0) + QLatin1Char('.') + parts.at(1) + QLatin1Char('_') + instance.instanceId;
        const QFileInfoList folders
            = QDir(hivesFolder).entryInfoList({ prefix + QLatin1Char('*') }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& folder : folders) {
            const QString folderName = folder.fileName();
            // A folder named exactly like the prefix is the main configuration, not an extra hive.
            // The name filter of QDir ignores case by default, so the prefix is compared again
            // exactly before its length is cut off.
            if (folderName == prefix || !folderName.startsWith(prefix))
                continue;
            qDebug() << "Found VS hive at" << folder.filePath();
            addFeedItem(VisualStudio::makeVisualStudioFeedItem(
                executable, instance.installationVersion, folderName.mid(prefix.size()), instanceId, instance.displayName));
        }
    }
}
