// Finishing a self-update on Windows: the new build replaces the bin folder
// by renames, because a running program keeps its folder locked.
#include "desktop/OSIntegrationManagerWindows.h"

#include "foundation/Build.h"
#include "foundation/FileUtils.h"
#include "foundation/Notifications.h"
#include "foundation/Win32Integration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {

// The pause also follows the last failed attempt, so with the default of one second a locked
// folder holds the update up for about five seconds.
constexpr int RENAME_ATTEMPTS = 5;
const QString TERMINATING = QStringLiteral(", terminating update");

QString absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// Returns false so that a caller can set the error and leave in one statement.
bool fail(QString& error, const QString& message)
{
    error = message + TERMINATING;
    return false;
}

} // namespace

// Clears leftovers, copies the new build beside the target, and only then renames twice: target to
// .old, .new to target. Until the first rename a failure leaves the target untouched.
bool OSIntegrationManagerWindows::installToBinDirectory(
    const QString& target, const QString& sourceFolder, const Pause& pauseBeforeRetry, QString& error)
{
    // The suffix is added to the text of the path, so target must not end in a slash: "C:/App/bin"
    // gives the sibling "C:/App/bin.old", but "C:/App/bin/" would give a folder inside the target.
    const QString oldFolder = absolute(target + QStringLiteral(".old"));
    const QString newFolder = absolute(target + QStringLiteral(".new"));
    const QString targetFolder = absolute(target);
    qInfo() << "Update: installing application from" << sourceFolder << "to" << target;

    if (QFileInfo::exists(oldFolder)) {
        qInfo() << "Update: " << oldFolder << "exists, removing";
        if (!removeDirectoryRecursive(oldFolder).ok)
            return fail(error, QStringLiteral("Update: unable to remove ") + oldFolder);
    }
    // The probe: when the old build could not be set aside, stop before copying.
    if (!QDir().mkdir(oldFolder))
        return fail(error, QStringLiteral("Update: unable to create directory ") + oldFolder);
    // The name must be free again, because the old build is renamed to it later.
    if (!QDir().rmdir(oldFolder))
        return fail(error, QStringLiteral("Update: unable to delete directory ") + oldFolder);

    // A partial copy may remain from an earlier failure, and copying over it could mix files of
    // two builds.
    if (QFileInfo::exists(newFolder)) {
        qInfo() << "Update: " << newFolder << "exists, removing";
        if (!removeDirectoryRecursive(newFolder).ok)
            return fail(error, QStringLiteral("Update: unable to remove directory ") + newFolder);
    }
    if (!copyRecursively(sourceFolder, newFolder).ok)
        return fail(error, QStringLiteral("Update: unable to copy application from ") + sourceFolder + QStringLiteral(" to ") + newFolder);

    // Without an existing target there is nothing to set aside, and the new folder is simply
    // renamed into place.
    if (QFileInfo::exists(targetFolder)) {
        bool moved = false;
        for (int attempt = 0; attempt < RENAME_ATTEMPTS && !moved; ++attempt) {
            moved = Win32Integration::moveFile(targetFolder, oldFolder, false);
            // An empty pause function is allowed, and the attempts then follow one another at
            // once.
            if (!moved && pauseBeforeRetry)
                pauseBeforeRetry();
        }
        if (!moved)
            return fail(error, QStringLiteral("Update: unable to rename ") + targetFolder + QStringLiteral(" to ") + oldFolder);
    }
    if (!Win32Integration::moveFile(newFolder, targetFolder, false)) {
        // The return value is not used here, as the old build still has to be moved back before
        // leaving. If there was no target at the start, there is no old folder and that move has
        // nothing to restore.
        fail(error, QStringLiteral("Update: unable to rename ") + newFolder + QStringLiteral(" to ") + targetFolder);
        Win32Integration::moveFile(oldFolder, targetFolder, false);
        return false;
    }
    // A leftover is removed by the next update.
    (void)removeDirectoryRecursive(oldFolder);
    qInfo() << "Update: successfully updated" << target << ", restarting from it";
    return true;
}

// The outcome is passed to runProduct in both cases, so after a failure the program is still
// started from the bin folder. The detailed reason goes to the log and the message box, while the
// returned error is a short fixed text.
Result<void> OSIntegrationManagerWindows::install(const QString&)
{
    const QString source = m_updateSource.isEmpty() ? QCoreApplication::applicationDirPath() : m_updateSource;
    QString error;
    const bool succeeded = installToBinDirectory(getBinDir(), source, m_retryPause, error);
    if (!succeeded) {
        qCritical().noquote() << "Failed to install application: " + error;
        const QString title = Notifications::getDefaultTitle();
        showCriticalMessage(title,
            QStringLiteral("Failed to install ") + Build::ApplicationFullNameVersionBuildDate + QStringLiteral(": ") + error
                + QStringLiteral(". Please re-install ") + title + QStringLiteral(" manually"));
    }
    runProduct(getBinDir(), succeeded);
    if (!succeeded)
        return errorResult("Failed to install");
    return valueResult();
}
