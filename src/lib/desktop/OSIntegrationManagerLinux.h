#pragma once

#include "desktop/OSIntegrationManager.h"

#include <QDir>
#include <QString>

// The Linux integration: the own desktop entry "halvorn-ambrel.desktop" in
// the user's applications and autostart folders with the URL-scheme
// registration, the self-install of the running executable (or AppImage) into
// the bin folder, the per-tool desktop entries, and revealing files with
// nautilus or xdg-open.
class OSIntegrationManagerLinux : public OSIntegrationManager {
public:
    OSIntegrationManagerLinux(const CommandLine* commandLine, const QString& logFilePath);

    Result<void> install(const QString& target) override;
    Result<void> uninstall() override;
    Result<void> ensureOSIntegration(bool autorun) override;
    Result<void> ensureAutorun(bool enabled) override;
    Result<void> openFile(const QString& path) override;
    QString getFileManagerName() override;
    OSLinks* createActivationHandler(const ChannelSettings* channelSettings) override;
    Result<void> openSystemProxySettings() override;

    static const QString DESKTOP_FILE_NAME;

    // The Exec value of the own entry for an executable path: the path as it
    // is when it needs no quoting, else quoted and escaped as one argument.
    static QString execCommand(const QString& executablePath, const QString& suffix);

protected:
    // The menu entry with the URL scheme (when running from the bin folder), then the base's.
    Result<void> integrateIntoDesktop(bool autorun) override;
    // Seams of the self-install, so tests can make a step fail and see the
    // message a user would get.
    virtual bool replaceFile(const QString& from, const QString& to);
    virtual void showCriticalMessage(const QString& title, const QString& text);

private:
    static QString applicationsFolder();
    static QString autostartFolder();
    // The AppImage the program runs from, else the running executable.
    static QString executablePath();
    static void installDesktopFileTo(const QDir& folder, bool autostart);
    static void registerUrlSchemeHandler();
    // Copies the source over the destination through "<destination>.1";
    // false (after a critical log) on the first step that fails.
    bool copyIntoPlace(const QString& source, const QString& destination);
    static void waitForTargetToBeReleased(const QString& target);
};
