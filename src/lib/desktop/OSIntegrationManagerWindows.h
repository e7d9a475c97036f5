#pragma once

#include "desktop/OSIntegrationManager.h"

#include <functional>

// The program's integration with Windows: the folder swap that finishes a
// self-update, its Start-menu shortcut and autorun value, Explorer and the
// Control Panel's proxy page, and the Start-menu shortcuts of the tools.
class OSIntegrationManagerWindows : public OSIntegrationManager {
public:
    using Pause = std::function<void()>;

    OSIntegrationManagerWindows(const CommandLine* commandLine, const QString& logFilePath);

    // Always updates the bin folder; the target is not used.
    Result<void> install(const QString& target) override;
    Result<void> uninstall() override;
    Result<void> ensureAutorun(bool enabled) override;
    Result<void> openFile(const QString& path) override;
    QString getFileManagerName() override;
    OSLinks* createActivationHandler(const ChannelSettings* channelSettings) override;
    Result<void> openSystemProxySettings() override;

    // Replaces the folder target with a fresh copy of sourceFolder through
    // target.new and target.old, so that a failure leaves the previous build
    // in target. pauseBeforeRetry runs after each failed rename of the locked
    // target. False with the reason in error on failure.
    static bool installToBinDirectory(const QString& target, const QString& sourceFolder, const Pause& pauseBeforeRetry, QString& error);

    // Where a self-update copies from (default: the running executable's
    // folder) and how it waits between renames (default: one second).
    void setUpdateSource(const QString& folder);
    void setRetryPause(const Pause& pause);

protected:
    // The modal message box of a failed self-update; tests record it.
    virtual void showCriticalMessage(const QString& title, const QString& text);

private:
    QString m_updateSource;
    Pause m_retryPause;
};
