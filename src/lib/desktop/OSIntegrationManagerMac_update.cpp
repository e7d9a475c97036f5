// Finishing a self-update on macOS: the running build is copied beside the
// installed copy and swapped in by renames, so a failure at any step leaves
// the installed copy where it was.
#include "desktop/OSIntegrationManagerMac.h"

#include "foundation/CommandLine.h"
#include "foundation/Notifications.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// In milliseconds: 20 minutes. The limit holds for one command, not for the whole update, which
// runs several.
constexpr int COMMAND_TIMEOUT_MS = 1200000;

Result<void> runTool(const QString& program, const QStringList& arguments)
{
    return Processes::executeProcessAndWait(program, arguments, QString(), COMMAND_TIMEOUT_MS);
}

// Removes a folder beside the installed copy. A leftover is only logged: the
// next update removes it before it starts.
void removeFolder(const QString& folder)
{
    // With -f a folder that does not exist counts as removed, so callers need not test for it
    // first.
    const Result<void> removed = runTool(QStringLiteral("/bin/rm"), { QStringLiteral("-rf"), folder });
    if (!removed.ok)
        qWarning() << "Failed to remove" << folder << removed.error;
}

// True when a folder above the last part of the path ends in .app.
// "/Applications/X.app/Contents/MacOS" passes, but "/Applications/X.app" does not, because the
// loop stops before the last part: the bundle itself is not inside a bundle.
bool isInsideBundle(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (parts.at(i).endsWith(QLatin1String(".app")))
            return true;
    }
    return false;
}

// The added slash keeps "/a/bc" from counting as inside "/a/b". For the folder "/" it would look
// for "//", so the root has to be tested separately.
bool isSameOrInside(const QString& path, const QString& folder) { return path == folder || path.startsWith(folder + QLatin1Char('/')); }

QString pleaseReinstall()
{
    return QStringLiteral(". Please re-install ") + Notifications::getDefaultTitle() + QStringLiteral(" manually");
}

} // namespace

// The checks go from general to specific: an existing folder, not a place that must never be moved
// away, inside a bundle, and holding the program's executable. install() renames and later deletes
// what stood at this path, so it must not start before all of them pass.
Result<void> OSIntegrationManagerMac::checkInstallTarget(const QString& target, const QString& source) const
{
    // The canonical path has links and ".." resolved, so the comparisons below see the real
    // folder. It is empty when the path does not exist.
    const QString canonical = target.isEmpty() ? QString() : QFileInfo(target).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return errorResult(QStringLiteral("Install target ") + target + QStringLiteral(" is not a folder"));
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    const QString sourceFolder = QFileInfo(source).canonicalFilePath();
    // A source equal to or below the target is refused, as setting the target aside would move the
    // running build along with it.
    if (canonical == QLatin1String("/") || canonical == home || isSameOrInside(sourceFolder, canonical))
        return errorResult(QStringLiteral("Install target ") + target + QStringLiteral(" is not an installed copy"));
    if (!isInsideBundle(canonical))
        return errorResult(QStringLiteral("Install target ") + target + QStringLiteral(" is not inside an application bundle"));
    // Only the file name counts here: the installed copy must hold an executable of the same name
    // as this program's.
    const QString executable
        = QFileInfo(m_executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_executablePath).fileName();
    if (!QFileInfo(QDir(canonical).filePath(executable)).isFile())
        return errorResult(QStringLiteral("Install target ") + target + QStringLiteral(" does not hold ") + executable);
    return valueResult();
}

Result<void> OSIntegrationManagerMac::install(const QString& target)
{
    const QString source = m_updateSource.isEmpty() ? OS::getApplicationInstallDir() : m_updateSource;
    const Result<void> accepted = checkInstallTarget(target, source);
    if (!accepted.ok) {
        qCritical().noquote() << "Refusing to apply update:" << accepted.error;
        showCriticalMessage(
            Notifications::getDefaultTitle(), QStringLiteral("Failed to apply update. ") + accepted.error + pleaseReinstall());
        // The text is empty because the user has already seen the reason in the message box.
        return errorResult(QString());
    }
    // From here on the resolved path is used, the same one that checkInstallTarget examined.
    const QString installed = QFileInfo(target).canonicalFilePath();

    const QString testFile = QDir(installed).absoluteFilePath(QStringLiteral(".testFile"));
    QFile probe(testFile);
    // Creating a real file shows whether the folder can be written before anything is copied or
    // moved.
    const bool writable = probe.open(QIODevice::WriteOnly);
    if (!writable)
        qCritical().noquote() << "Failed to write test file " + testFile;
    probe.close();
    QFile::remove(testFile);
    qDebug() << "Moving new verion from " << source << " to " << installed;
    // Nothing has been changed yet, so the installed copy is restarted with --update-failed and no
    // message box is shown for the failed probe.
    if (!writable) {
        // restart() reports its own failure to the user.
        (void)restart(installed, false);
        return valueResult();
    }

    // Both live beside the installed copy and are the only folders removed.
    const QString staging = installed + QStringLiteral(".ambrel-update-new");
    const QString previous = installed + QStringLiteral(".ambrel-update-old");
    // Both names must be free. cp -R and mv put the source inside a destination folder that
    // already exists, so a leftover would end up holding the new build one level too deep.
    removeFolder(staging);
    removeFolder(previous);

    // The slow step that can fail halfway works on the staging folder, while the installed copy
    // stays in place.
    const Result<void> copied = runTool(QStringLiteral("/bin/cp"), { QStringLiteral("-fRv"), source, staging });
    if (!copied.ok) {
        qCritical() << "Failed to copy new files from" << source << " to " << staging << copied.error;
        removeFolder(staging);
        return failUpdate(
            QStringLiteral("Failed to apply update. Copy failed to ") + target + QStringLiteral(". ") + copied.error, installed);
    }
    // From this rename until the next one succeeds there is no folder at the installed path.
    const Result<void> setAside = runTool(QStringLiteral("/bin/mv"), { installed, previous });
    if (!setAside.ok) {
        qCritical() << "Failed to remove older app from " << installed << setAside.error;
        removeFolder(staging);
        return failUpdate(
            QStringLiteral("Failed to apply update. Remove failed at ") + target + QStringLiteral(". ") + setAside.error, installed);
    }
    const Result<void> swapped = runTool(QStringLiteral("/bin/mv"), { staging, installed });
    if (!swapped.ok) {
        qCritical() << "Failed to copy new files from" << source << " to " << installed << swapped.error;
        // Puts the old copy back under its name. If that fails too, the previous folder is not
        // removed here, so the old files remain beside the target.
        const Result<void> restored = runTool(QStringLiteral("/bin/mv"), { previous, installed });
        if (!restored.ok)
            qCritical() << "Failed to restore older app from" << previous << restored.error;
        removeFolder(staging);
        return failUpdate(
            QStringLiteral("Failed to apply update. Copy failed to ") + target + QStringLiteral(". ") + swapped.error, installed);
    }
    // Deleted only after the new copy is in place, since until then it is the way back.
    removeFolder(previous);
    return restart(installed, true);
}

// Shows the reason first, then restarts the copy at target with --update-failed. The result is an
// error even if that restart works.
Result<void> OSIntegrationManagerMac::failUpdate(const QString& message, const QString& target)
{
    showCriticalMessage(Notifications::getDefaultTitle(), message + pleaseReinstall());
    // restart() reports its own failure to the user; the update failed either way.
    (void)restart(target, false);
    return errorResult(QString());
}

Result<void> OSIntegrationManagerMac::restart(const QString& target, bool updateSucceeded)
{
    // open passes what follows --args to the application it starts, so the target comes first and
    // the program's own options after it.
    QStringList arguments { target, QStringLiteral("--args"),
        updateSucceeded ? QStringLiteral("--update-successful") : QStringLiteral("--update-failed") };
    if (m_commandLine->isMinimize())
        arguments << QStringLiteral("--minimize");
    // This process is still running when the other one is started, so it hands over its own
    // process id.
    arguments << QStringLiteral("--wait-for-pid") << QString::number(QCoreApplication::applicationPid());
    const Result<void> started
        = Processes::forkProcessNoWait(m_open, arguments, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
    if (!started.ok) {
        qCritical() << "Failed to re-start application";
        showCriticalMessage(Notifications::getDefaultTitle(),
            QStringLiteral("Failed to restart appliaction after update. ") + started.error + pleaseReinstall());
        return errorResult(QString());
    }
    return valueResult();
}
