#include "packages/ApplicationUninstallAction.h"

#include "foundation/ActionProgress.h"
#include "foundation/DesktopUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"
#include "foundation/TreeRemoval.h"
#include "packages/RemovalTargetCheck.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

const int REMOVAL_TIMEOUT_MS = 1200000;

} // namespace

ApplicationUninstallAction::ApplicationUninstallAction(const LocalFeedItem& item, ActionProgress* progress)
    : m_item(item)
    , m_progress(progress)
{
}

Result<void> ApplicationUninstallAction::start()
{
    const RemoteFeedItem& entry = m_item.getFeedItem();
    if (m_progress)
        m_progress->update(QStringLiteral("Uninstalling ") + entry.getPresentableFullName(), true);
    const QString directory = m_item.isDetected() ? m_item.getApplicationDir() : m_item.getChannel().getChannelDirectory();
    if (directory.isEmpty() || !QDir(directory).exists())
        return errorResult(
            QStringLiteral("No versions of application type ") + m_item.getApplicationType() + QStringLiteral(" were installed"));

    // The row says what the wait is for while the processes are looked at.
    if (m_progress)
        m_progress->update(QStringLiteral("Checking whether ") + entry.getPresentableFullName() + QStringLiteral(" is running"), true);
    const Result<void> running = checkRunningApplications(directory, m_item.isDetected());
    if (!running.ok)
        return errorResult(entry.getPresentableFullNameAndVersion() + running.error);
    if (m_progress)
        m_progress->update(QStringLiteral("Uninstalling ") + entry.getPresentableFullName(), true);
    if (m_item.isDetected())
        return removeDetected(directory);
    return removeChannel(directory);
}

Result<void> ApplicationUninstallAction::removeChannel(const QString& channelDirectory)
{
    const Result<void> safe = RemovalTargetCheck::check(m_item, channelDirectory, RemovalTargetCheck::CHANNEL);
    if (!safe.ok)
        return safe;
    // Every folder is opened to the user before anything goes, so that a
    // channel that cannot be removed stays listed, whole, to try again.
    const Result<void> opened = TreeRemoval::openUp(channelDirectory);
    if (!opened.ok)
        return opened;
    // Every build's marker goes first: a removal stopped halfway must leave
    // no build that is still listed while its files are partly gone.
    const Result<void> unmarked = removeBuildMarkers(channelDirectory);
    if (!unmarked.ok)
        return unmarked;
    const Result<void> removed = removeDirectoryRecursive(channelDirectory);
    if (!removed.ok)
        return removed;
    // The application type's folder goes with its last channel; hidden files
    // left in it do not keep it.
    const QString typeDirectory = QFileInfo(channelDirectory).path();
    if (QDir(typeDirectory).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // The build is gone: an empty folder left behind only shows in a listing.
        const Result<void> emptied = removeDirectoryRecursive(typeDirectory);
        if (!emptied.ok)
            qWarning().noquote() << "Failed to remove an empty folder:" << emptied.error;
    }
    return valueResult();
}

Result<void> ApplicationUninstallAction::removeBuildMarkers(const QString& channelDirectory)
{
    // Links are passed over: a marker reached through one belongs to a build
    // of this channel that is met under its own name anyway.
    const QFileInfoList builds = QDir(channelDirectory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& build : builds) {
        const Result<void> removed = removeDirectoryRecursive(LocalFeedItem::getFeedItemFile(build.absoluteFilePath()));
        if (!removed.ok)
            return removed;
    }
    return valueResult();
}

Result<void> ApplicationUninstallAction::removeDetected(const QString& applicationDirectory)
{
    if (OS::isWindows)
        return removeDetectedWindows(applicationDirectory);
    // Checked at this very moment, as the directory came from outside desktop
    // entries and may have changed since it was found.
    const Result<void> safe = RemovalTargetCheck::check(m_item, applicationDirectory, RemovalTargetCheck::CHANNEL);
    if (!safe.ok)
        return safe;
    if (OS::isMac)
        return removeDetectedMac(applicationDirectory);
    if (QDir(applicationDirectory).removeRecursively())
        return valueResult();
    return errorResult(m_item.getFeedItem().getPresentableFullNameAndVersion()
        + QStringLiteral(": manually installed application could not be removed from Ambrel"));
}

Result<void> ApplicationUninstallAction::removeDetectedWindows(const QString& applicationDirectory)
{
    const std::optional<QString> uninstaller = m_item.getWindowsUninstallerFile();
    if (!uninstaller.has_value()) {
        qCritical() << "Detected application without uninstaller" << applicationDirectory;
        return errorResult(m_item.getFeedItem().getPresentableFullNameAndVersion()
            + QStringLiteral(": manually installed application could not be removed from Ambrel"));
    }
    const Result<void> run = Processes::executeProcessAndWait(*uninstaller, {}, QString(), REMOVAL_TIMEOUT_MS);
    if (!run.ok)
        qDebug() << "Uninstaller failed:" << run.error;
    return valueResult();
}

Result<void> ApplicationUninstallAction::removeDetectedMac(const QString& applicationDirectory)
{
    const Result<void> removed = Processes::executeProcessAndWait(
        QStringLiteral("/bin/rm"), { QStringLiteral("-rf"), applicationDirectory }, QString(), REMOVAL_TIMEOUT_MS);
    if (!removed.ok)
        qWarning() << "Failed to remove" << applicationDirectory << " by rm -rf :" << removed.error;
    // The script below quotes the path in single quotes inside a double-quoted
    // AppleScript text; a path holding quotes or backslashes cannot be quoted safely.
    if (applicationDirectory.contains(QLatin1Char('\'')) || applicationDirectory.contains(QLatin1Char('"'))
        || applicationDirectory.contains(QLatin1Char('\\'))) {
        qCritical() << "Install directory" << applicationDirectory << "contains one of the special symbols ' \" \\, elevation is not used";
        return valueResult();
    }
    const QString script
        = QStringLiteral("do shell script \"rm -rf '") + applicationDirectory + QStringLiteral("'\" with administrator privileges");
    const Result<void> elevated = Processes::executeProcessAndWait(
        QStringLiteral("/usr/bin/osascript"), { QStringLiteral("-e"), script }, QString(), REMOVAL_TIMEOUT_MS);
    if (!elevated.ok)
        qCritical() << "Failed to remove" << applicationDirectory << " by elevated rm -rf :" << elevated.error;
    return valueResult();
}
