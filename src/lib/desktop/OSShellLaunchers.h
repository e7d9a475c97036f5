#pragma once

#include "packages/ApplicationHandler.h"

#include <QRecursiveMutex>
#include <QString>

#include <optional>

class OSShellLauncherConflictsResolver;
class OSShellLaunchersScriptNameResolver;
class SettingsManager;

// One launch script per installed tool of the IDE platform, in the user's
// script folder, that starts the tool's launcher with its arguments. The
// channel's ".shellLink" marker names the script last written, so a rename,
// a new folder or an uninstall removes it first. Only scripts this program
// generated are ever replaced or deleted.
class OSShellLaunchers : public ApplicationHandler {
public:
    OSShellLaunchers(SettingsManager* settingsManager, OSShellLaunchersScriptNameResolver* nameResolver,
        OSShellLauncherConflictsResolver* conflictsResolver);

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;

    // Removes the script the marker names and writes the current one.
    Result<void> createShellScript(const LocalFeedItem& item);
    Result<void> removeShellScript(const LocalFeedItem& item);

    static QString resolveMarkerFile(const LocalFeedItem& item);
    // The full path of the item's script, or no value.
    std::optional<QString> resolveLinkFileName(const LocalFeedItem& item) const;

private:
    SettingsManager* const m_settingsManager;
    OSShellLaunchersScriptNameResolver* const m_nameResolver;
    OSShellLauncherConflictsResolver* const m_conflictsResolver;
    QRecursiveMutex m_lock;
};
