/*
 * Connects the program to the Windows shell: Start-menu shortcut, autorun entry, Explorer and the
 * Control Panel. Shortcut and autorun work goes to Win32Integration, while Explorer and the
 * Control Panel are started as separate processes. The update source and the retry pause set here
 * are used by install().
 */
#include "desktop/OSIntegrationManagerWindows.h"

#include "desktop/OSLinksWindows.h"
#include "foundation/Build.h"
#include "foundation/CriticalMessages.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"
#include "foundation/Win32Integration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

OSIntegrationManagerWindows::OSIntegrationManagerWindows(const CommandLine* commandLine, const QString& logFilePath)
    : OSIntegrationManager(commandLine, logFilePath)
    , m_retryPause([] { QThread::sleep(1); })
{
}

void OSIntegrationManagerWindows::setUpdateSource(const QString& folder) { m_updateSource = folder; }

void OSIntegrationManagerWindows::setRetryPause(const Pause& pause) { m_retryPause = pause; }

void OSIntegrationManagerWindows::showCriticalMessage(const QString& title, const QString& text) { CriticalMessages::show(title, text); }

Result<void> OSIntegrationManagerWindows::uninstall()
{
    Win32Integration::removeStartMenuShortcut();
    return ensureAutorun(false);
}

// What Win32Integration does is not reflected in the result, which is a success either way;
// uninstall() passes that on.
Result<void> OSIntegrationManagerWindows::ensureAutorun(bool enable)
{
    if (enable)
        Win32Integration::ensureAutoRunEntry();
    else
        Win32Integration::removeAutoRunEntry();
    return valueResult();
}

Result<void> OSIntegrationManagerWindows::openFile(const QString& path)
{
    // One argument, so that no part of the path is read as another option.
    const QString explorer = QStandardPaths::findExecutable(QStringLiteral("explorer"));
    // Explorer expects the path directly after the comma: C:/a/b.txt is handed over as
    // /select,C:\a\b.txt.
    const QString argument = QStringLiteral("/select,") + OS::toNativeSeparators(path);
    // The empty name is tested first, so nothing is started when Explorer was not found.
    if (explorer.isEmpty() || !QProcess::startDetached(explorer, { argument }))
        return errorResult(QStringLiteral("Unable to start ") + OS::toNativeSeparators(explorer) + QLatin1Char(' ') + argument);
    return valueResult();
}

QString OSIntegrationManagerWindows::getFileManagerName() { return QStringLiteral("Explorer"); }

OSLinks* OSIntegrationManagerWindows::createActivationHandler(const ChannelSettings* channelSettings)
{
    return new OSLinksWindows(Build::ApplicationFullName, channelSettings);
}

Result<void> OSIntegrationManagerWindows::openSystemProxySettings()
{
    const QString control = QStandardPaths::findExecutable(QStringLiteral("control"));
    // The commas belong to one argument: the applet's file, an empty field, and the page to show.
    return Processes::forkProcessNoWait(
        control, { QStringLiteral("inetcpl.cpl,,4") }, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
}
