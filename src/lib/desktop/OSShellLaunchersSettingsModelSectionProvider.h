#pragma once

#include "foundation/SettingsModelSectionProvider.h"

class OSShellLauncherConflictsResolver;
class OSShellLaunchersScriptNameResolver;
class SettingsManager;

// The "shell_scripts" section of a tool's settings: whether it can have a
// launch script, whether scripts are on and where they go, its default and
// current script names, and the names other tools use. The name itself is
// saved with the channel's settings, so applying the section changes nothing.
class OSShellLaunchersSettingsModelSectionProvider : public SettingsModelSectionProvider {
public:
    OSShellLaunchersSettingsModelSectionProvider(SettingsManager* settingsManager, OSShellLaunchersScriptNameResolver* nameResolver,
        OSShellLauncherConflictsResolver* conflictsResolver);

    QString sectionName() const override;
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem& item) override;
    Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) override;

private:
    OSShellLaunchersScriptNameResolver* const m_nameResolver;
    OSShellLauncherConflictsResolver* const m_conflictsResolver;
    SettingsManager* const m_settingsManager;
};
