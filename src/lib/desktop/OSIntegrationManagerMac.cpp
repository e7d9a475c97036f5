/*
 * Ties the program to the macOS desktop by writing a launch agent for the start at login and by
 * running short AppleScripts through osascript. Uninstalling is the same path as switching autorun
 * off, which deletes the agent's file. Both the Finder and the proxy pane are reached through
 * runOsaScript. The setters replace programs and paths that have defaults: the two system tools
 * are set in the constructor, while an empty executable path or update source means that the
 * running program's own location is used.
 */
#include "desktop/OSIntegrationManagerMac.h"

#include "desktop/OSLinksMacApp.h"
#include "foundation/AtomicFile.h"
#include "foundation/Build.h"
#include "foundation/CriticalMessages.h"
#include "foundation/Processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// The label stands inside the agent and differs from the file name in launchAgentPath. launchd
// knows a job by its label, so changing the label makes it a different job even if the file stays
// the same.
const QString OSIntegrationManagerMac::LAUNCH_AGENT_LABEL = QStringLiteral("com.halvorn.ambrel.activator");

OSIntegrationManagerMac::OSIntegrationManagerMac(const CommandLine* commandLine, const QString& logFilePath)
    : OSIntegrationManager(commandLine, logFilePath)
    , m_osaScript(QStringLiteral("/usr/bin/osascript"))
    , m_open(QStringLiteral("/usr/bin/open"))
{
}

void OSIntegrationManagerMac::setOsaScriptProgram(const QString& program) { m_osaScript = program; }

void OSIntegrationManagerMac::setOpenProgram(const QString& program) { m_open = program; }

void OSIntegrationManagerMac::setExecutablePath(const QString& path) { m_executablePath = path; }

void OSIntegrationManagerMac::setUpdateSource(const QString& folder) { m_updateSource = folder; }

void OSIntegrationManagerMac::showCriticalMessage(const QString& title, const QString& text) { CriticalMessages::show(title, text); }

Result<void> OSIntegrationManagerMac::uninstall() { return ensureAutorun(false); }

QString OSIntegrationManagerMac::launchAgentPath()
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/com.halvorn.ambrel.plist");
}

// Builds the whole property list from the path alone and touches no file. RunAtLoad makes launchd
// start the program when it loads the agent at login, and --minimize is passed on that start.
QString OSIntegrationManagerMac::launchAgentText(const QString& executablePath)
{
    const QStringList lines {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
        QStringLiteral("<plist version=\"1.0\">"),
        QStringLiteral("  <dict>"),
        QStringLiteral("    <key>Label</key>"),
        QStringLiteral("    <string>") + LAUNCH_AGENT_LABEL + QStringLiteral("</string>"),
        QStringLiteral("    <key>ProgramArguments</key>"),
        QStringLiteral("    <array>"),
        // The path goes into XML: "&", "<" and quotes must not end the value.
        QStringLiteral("       <string>") + executablePath.toHtmlEscaped() + QStringLiteral("</string>"),
        QStringLiteral("       <string>--minimize</string>"),
        QStringLiteral("    </array>"),
        QStringLiteral("    <key>RunAtLoad</key>"),
        QStringLiteral("    <true/>"),
        QStringLiteral("    <key>StandardErrorPath</key>"),
        QStringLiteral("    <string>/dev/null</string>"),
        QStringLiteral("    <key>StandardOutPath</key>"),
        QStringLiteral("    <string>/dev/null</string>"),
        QStringLiteral("  </dict>"),
        QStringLiteral("</plist>"),
    };
    return lines.join(QLatin1Char('\n'));
}

// Snapshot builds leave the agent alone in both directions, so uninstall() changes nothing there
// either. Otherwise a failed write is logged but not returned: success does not prove that the
// agent exists.
Result<void> OSIntegrationManagerMac::ensureAutorun(bool enabled)
{
    if (Build::isSNAPSHOT)
        return valueResult();
    const QString agent = launchAgentPath();
    if (!enabled) {
        qInfo().noquote() << "Removing autorun via " + agent;
        // The result is not checked, so switching autorun off when there is no agent still
        // succeeds.
        QFile::remove(agent);
        return valueResult();
    }
    // A home folder may not have LaunchAgents yet, and the file cannot be written without its
    // folder.
    QDir().mkpath(QFileInfo(agent).path());
    qInfo().noquote() << "Registering autorun via " + agent;
    const QString executable = m_executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_executablePath;
    const Result<void, AtomicWriteError> written = writeFileAtomically(agent, launchAgentText(executable).toUtf8());
    if (!written.ok)
        qWarning() << "Failed to write" << agent << written.error.reason;
    return valueResult();
}

// osascript takes the script after -e and hands whatever follows to the script's run handler as
// argv. Values that vary belong in arguments, where quotes in them cannot change the script.
Result<void> OSIntegrationManagerMac::runOsaScript(const QString& script, const QStringList& arguments) const
{
    return Processes::forkProcessNoWait(m_osaScript, QStringList { QStringLiteral("-e"), script } + arguments, QString(),
        Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER);
}

Result<void> OSIntegrationManagerMac::openFile(const QString& path)
{
    // The path is handed over as the script's argument, never as script text.
    return runOsaScript(
        QStringLiteral("on run argv\ntell application \"Finder\" to reveal POSIX file (item 1 of argv)\nend run"), { path });
}

QString OSIntegrationManagerMac::getFileManagerName() { return QStringLiteral("Finder"); }

// Each call creates a new handler, and this object keeps no pointer to it.
OSLinks* OSIntegrationManagerMac::createActivationHandler(const ChannelSettings* channelSettings)
{
    return new OSLinksMacApp(
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/Applications/Halvorn Ambrel"), channelSettings);
}

Result<void> OSIntegrationManagerMac::openSystemProxySettings()
{
    return runOsaScript(QStringLiteral("tell application \"System Preferences\"\nactivate\n"
                                       "reveal anchor \"Proxies\" of pane id \"com.apple.preference.network\"\nend tell"));
}
