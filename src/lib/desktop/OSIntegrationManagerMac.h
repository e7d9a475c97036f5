#pragma once

#include "desktop/OSIntegrationManager.h"

// The program's integration with macOS: a per-user launch agent for the
// start at login, revealing files in the Finder and opening the network
// proxy pane through AppleScript, finishing a self-update by replacing the
// installed copy and restarting it, and the launcher bundles of the tools.
class OSIntegrationManagerMac : public OSIntegrationManager {
public:
    static const QString LAUNCH_AGENT_LABEL;

    OSIntegrationManagerMac(const CommandLine* commandLine, const QString& logFilePath);

    // Replaces the installed copy in target (its executable's folder) with
    // the running build and restarts it with the outcome.
    Result<void> install(const QString& target) override;
    Result<void> uninstall() override;
    Result<void> ensureAutorun(bool enabled) override;
    Result<void> openFile(const QString& path) override;
    QString getFileManagerName() override;
    OSLinks* createActivationHandler(const ChannelSettings* channelSettings) override;
    Result<void> openSystemProxySettings() override;

    Result<void> runOsaScript(const QString& script, const QStringList& arguments = {}) const;

    static QString launchAgentPath();
    // The launch agent's text for the executable, which is escaped as XML.
    static QString launchAgentText(const QString& executablePath);

    // The programs and paths the system provides; tests point them elsewhere.
    void setOsaScriptProgram(const QString& program);
    void setOpenProgram(const QString& program);
    void setExecutablePath(const QString& path);
    void setUpdateSource(const QString& folder);

protected:
    // The modal message box of a failed self-update; tests record it.
    virtual void showCriticalMessage(const QString& title, const QString& text);

private:
    // Refuses targets whose removal could hit anything but an installed copy.
    Result<void> checkInstallTarget(const QString& target, const QString& source) const;
    Result<void> failUpdate(const QString& message, const QString& target);
    Result<void> restart(const QString& target, bool updateSucceeded);

    QString m_osaScript;
    QString m_open;
    QString m_executablePath;
    QString m_updateSource;
};
