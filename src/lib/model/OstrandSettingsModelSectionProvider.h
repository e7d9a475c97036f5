#pragma once

#include "foundation/SettingsModelSectionProvider.h"

#include <optional>

class ApplicationManagerModelLocalEntry;
class ChannelSettings;

// The "ostrand_platform" settings section of an installed IDE: its heap size
// beside the build's default, and the folder holding its configuration,
// caches, plugins and logs, read from and written to the build's own JVM
// options file. An object with "reset_to_defaults" puts the file back to the
// feed's defaults.
class OstrandSettingsModelSectionProvider : public SettingsModelSectionProvider {
public:
    explicit OstrandSettingsModelSectionProvider(ChannelSettings* channelSettings);

    QString sectionName() const override;
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem& item) override;
    Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) override;

    // Opens the tool's JVM options file with the desktop's editor; fails in
    // words when there is no file or no program to open it.
    static Result<void> openChannelVmOptionsFile(const ApplicationManagerModelLocalEntry& entry);

    // The folder D when the paths are D/config and D/system.
    static std::optional<QString> getCommonDataFolder(const std::optional<QString>& configPath, const std::optional<QString>& systemPath);
    static QString normalizeVmOptionsPath(const QString& path);
    static QString getCommonPrefix(const QString& a, const QString& b);

private:
    ChannelSettings* const m_channelSettings;
};
