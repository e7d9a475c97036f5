#pragma once

#include "foundation/Result.h"

#include <QString>

class ChannelSettings;
class CommandLine;
class OSLinks;
class SettingsManager;

// The program's own integration with the operating system: the start-up
// tasks the command line asks for before any window exists (self-install
// into the per-user "bin" folder, uninstall clean-up, integration into the
// desktop), the autostart entry kept in line with the settings, the restart
// from the installed copy, and opening files, folders and the proxy settings
// for the page. One object per process, made by create() for the platform the
// program runs on; the platform variants fill in the pure operations.
//
// The page-facing operations are virtual so that recording doubles in tests
// can replace them.
class OSIntegrationManager {
public:
    OSIntegrationManager(const CommandLine* commandLine, const QString& logFilePath);
    virtual ~OSIntegrationManager() = default;

    // The variant for the platform the program runs on; null when unknown.
    static OSIntegrationManager* create(const CommandLine* commandLine, const QString& logFilePath);

    // Installs the running executable into the bin folder and restarts from
    // there.
    virtual Result<void> install(const QString& target) = 0;
    // Removes the program's own desktop integration.
    virtual Result<void> uninstall() = 0;
    // Makes sure the program is installed and integrated into the desktop
    // (integrateIntoDesktop, once the agreement is accepted).
    virtual Result<void> ensureOSIntegration(bool autorun);
    // Writes or removes the autostart entry.
    virtual Result<void> ensureAutorun(bool enabled) = 0;
    // Shows the path in the desktop's file manager.
    virtual Result<void> openFile(const QString& path) = 0;
    virtual QString getFileManagerName() = 0;
    // The per-tool desktop-link handler; the caller owns it.
    virtual OSLinks* createActivationHandler(const ChannelSettings* channelSettings) = 0;
    // Opens the desktop's proxy settings; the error says in words when none
    // could be opened.
    virtual Result<void> openSystemProxySettings() = 0;

    // Runs the start-up mode the command line asks for; true means the
    // process is to end now.
    bool performStartupTasks(SettingsManager* settingsManager);
    // Keeps the autostart entry in line with the setting "autostart".
    void onSettingsChange(SettingsManager* settingsManager);
    // Until the user has accepted the agreement, nothing that would bring
    // the program back into the desktop session is written (its menu entry,
    // the URL-scheme association, the autostart entry): a user who declines
    // leaves the desktop as the program found it. Given by default.
    void setConsentGiven(bool given) { m_consentGiven = given; }
    // The agreement was accepted: writes what was held back.
    void onConsentGiven(SettingsManager* settingsManager);
    // "bin" in the per-user application data folder (not created here).
    QString getBinDir() const;
    // Starts the copy of the running executable in the folder, telling it to
    // wait for this process; true when it started.
    bool runProduct(const QString& dir, bool updateSucceeded);

    // Expands "$HOME", the XDG folder names and "$APPDATA"/"$LOCALAPPDATA" in
    // the path, then reveals the result with openFile.
    virtual void openPath(const QString& path);
    // Reveals the log file; the error says in words when nothing could.
    virtual Result<void> openLogFile();

    // The placeholders of openPath, replaced in a fixed order.
    static QString expandPathPlaceholders(const QString& path);

protected:
    // The entries that bring the program into the desktop; the base writes
    // the start-menu shortcut and the autostart entry (nothing in debug mode).
    virtual Result<void> integrateIntoDesktop(bool autorun);
    // False (and noted for onConsentGiven) while the user has not accepted
    // the agreement.
    bool mayIntegrate();

    const CommandLine* const m_commandLine;
    const QString m_logFilePath;

private:
    bool m_consentGiven = true;
    bool m_integrationHeld = false;
};
