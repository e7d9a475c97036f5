/*
 * Runs the start-up mode that the command line asks for and holds the desktop integration back
 * until the user agreement is accepted. performStartupTasks leads to uninstall, install or
 * ensureOSIntegration, whose platform parts come from the variant that create chose. Consent is
 * kept in two flags: mayIntegrate notes a refused attempt, and onConsentGiven makes up for it
 * later. runProduct hands over to another copy of the program, which gets this process's id,
 * options and URLs.
 */
#include "desktop/OSIntegrationManager.h"

#include "desktop/OSIntegrationManagerLinux.h"
#include "desktop/OSIntegrationManagerMac.h"
#include "desktop/OSIntegrationManagerWindows.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/OS.h"
#include "foundation/PathPlaceholders.h"
#include "foundation/Processes.h"
#include "foundation/SettingsManager.h"
#include "foundation/Win32Integration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

OSIntegrationManager::OSIntegrationManager(const CommandLine* commandLine, const QString& logFilePath)
    : m_commandLine(commandLine)
    , m_logFilePath(logFilePath)
{
}

// The object is made with new and passes to the caller, who must also be ready for null on an
// unknown system.
OSIntegrationManager* OSIntegrationManager::create(const CommandLine* commandLine, const QString& logFilePath)
{
    if (OS::isMac)
        return new OSIntegrationManagerMac(commandLine, logFilePath);
    if (OS::isWindows)
        return new OSIntegrationManagerWindows(commandLine, logFilePath);
    if (OS::isLinux)
        return new OSIntegrationManagerLinux(commandLine, logFilePath);
    qCritical() << "Unknown OS";
    return nullptr;
}

bool OSIntegrationManager::performStartupTasks(SettingsManager* settingsManager)
{
    // Uninstall is tested first and wins if both modes are set. Either mode ends the process, even
    // when its work failed.
    if (m_commandLine->isUninstallMode()) {
        qInfo() << "Uninstalling";
        const Result<void> removed = uninstall();
        if (!removed.ok)
            qWarning().noquote() << "Uninstall failed:" << removed.error;
        return true;
    }
    if (m_commandLine->isInstallMode()) {
        // The extra pause applies when another process had to be waited for: Windows may keep its
        // files blocked for a moment after it has ended.
        if (OS::isWindows && m_commandLine->getWaitForPid() > 0) {
            qInfo() << "Waiting additional 5 seconds to let OS unblock files";
            QThread::sleep(5);
        }
        const QString target = m_commandLine->getInstallTarget();
        qInfo() << "Installing to" << target << "...";
        const Result<void> installed = install(target);
        if (!installed.ok) {
            qCritical() << "Failed to install Ambrel App update" << installed.error;
            // A failed install also switches automatic updates off in the settings.
            settingsManager->updateSettings([](SelfSettings& settings) { settings.setAutoUpdateEnabled(false); });
        }
        return true;
    }
    if (!Build::isSNAPSHOT) {
        const Result<void> integrated = ensureOSIntegration(settingsManager->getSettings().getRunOnStartUp());
        // An error here means that this process must not go on, which is not always a failure: the
        // Linux variant returns one after it has installed the program into the bin folder.
        if (!integrated.ok) {
            qCritical().noquote() << integrated.error;
            return true;
        }
    }
    // True when the program was started just to integrate itself, so it ends here without opening
    // a window.
    return m_commandLine->isIntegrateIntoSystem();
}

Result<void> OSIntegrationManager::ensureOSIntegration(bool autorun)
{
    // Waiting for consent counts as success, because performStartupTasks would end the process on
    // an error.
    if (!mayIntegrate())
        return valueResult();
    return integrateIntoDesktop(autorun);
}

Result<void> OSIntegrationManager::integrateIntoDesktop(bool autorun)
{
    if (m_commandLine->isDebug())
        return valueResult();
    Win32Integration::ensureStartMenuShortcut();
    return ensureAutorun(autorun);
}

void OSIntegrationManager::onSettingsChange(SettingsManager* settingsManager)
{
    // When autostart is enabled without consent, the call to mayIntegrate also notes the attempt,
    // so onConsentGiven writes the entry later. The order of the condition matters: disabling must
    // not reach that call.
    const bool enabled = settingsManager->getSettings().getRunOnStartUp();
    // Removing an entry needs no consent.
    if (enabled && !mayIntegrate())
        return;
    const Result<void> autorun = ensureAutorun(enabled);
    if (!autorun.ok)
        qWarning().noquote() << "Failed to change autorun:" << autorun.error;
}

bool OSIntegrationManager::mayIntegrate()
{
    if (m_consentGiven)
        return true;
    // Logged for the first refused attempt only; the flag set below keeps later ones quiet.
    if (!m_integrationHeld)
        qInfo() << "The desktop integration waits until the user agreement is accepted";
    m_integrationHeld = true;
    return false;
}

void OSIntegrationManager::onConsentGiven(SettingsManager* settingsManager)
{
    // If nothing was held back, giving consent writes nothing.
    m_consentGiven = true;
    if (!m_integrationHeld)
        return;
    // Cleared before the attempt, so a second call does not integrate again. A failure is logged
    // and not noted for another try.
    m_integrationHeld = false;
    qInfo() << "The user agreement is accepted: integrating into the desktop";
    const Result<void> integrated = integrateIntoDesktop(settingsManager->getSettings().getRunOnStartUp());
    if (!integrated.ok)
        qWarning().noquote() << "Failed to integrate into the desktop:" << integrated.error;
}

QString OSIntegrationManager::getBinDir() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).absoluteFilePath(QStringLiteral("bin"));
}

bool OSIntegrationManager::runProduct(const QString& dir, bool updateSucceeded)
{
    // Takes the running executable's file name and looks for it in the given folder: "/tmp/ambrel"
    // with the folder "/home/u/bin" gives "/home/u/bin/ambrel".
    const QString program = QDir(dir).absoluteFilePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    qInfo() << "Launching" << program;
    QStringList arguments { QStringLiteral("--wait-for-pid"), QString::number(QCoreApplication::applicationPid()),
        updateSucceeded ? QStringLiteral("--update-successful") : QStringLiteral("--update-failed") };
    // The user's choices of how the program runs (a log folder, debug mode,
    // a minimized start) go on with it.
    arguments << m_commandLine->getOptionsToPassOn();
    // The addresses this start was asked to open (a sign-in's return, a
    // tool's link) are the new process's to open.
    arguments << m_commandLine->getUrls();
    // Does not wait for the new process, so success means that it was started, not that it came up
    // properly.
    const Result<void> started
        = Processes::forkProcessNoWait(program, arguments, dir, Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
    if (!started.ok) {
        qCritical() << "startup failed" << program << started.error;
        return false;
    }
    qInfo() << "successfully started" << program;
    return true;
}

QString OSIntegrationManager::expandPathPlaceholders(const QString& path) { return PathPlaceholders::expand(path); }

void OSIntegrationManager::openPath(const QString& path)
{
    // The placeholders are expanded for the call, while the log message below shows the path as
    // the caller gave it. The error ends here; openLogFile returns its error instead.
    const Result<void> opened = openFile(expandPathPlaceholders(path));
    if (!opened.ok)
        qCritical().noquote() << "Failed to open path \"" + path + "\": " + opened.error;
}

Result<void> OSIntegrationManager::openLogFile()
{
    const Result<void> opened = openFile(m_logFilePath);
    if (!opened.ok)
        qCritical() << "Failed to open log file" << opened.error;
    return opened;
}
