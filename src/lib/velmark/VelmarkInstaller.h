#pragma once

#include "inventory/LocalFeedItem.h"
#include "packages/ApplicationHandler.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <optional>

class ChannelSettingsManager;
class LocalFeedItemsProvider;
class ProgressManager;

// Registers the Visual Studio extension suite of a channel into a Visual
// Studio configuration hive by running the suite's unpacked Windows
// installer: after an install, after an uninstall, and both after an update.
// Each channel keeps its hive and the build currently registered in its
// settings under "velmark". Items without "velmark" data in their feed entry
// are left alone; off Windows nothing is run for any item.
class VelmarkInstaller : public ApplicationHandler {
public:
    static const QString SETTINGS_SECTION;
    static const QString SETTING_HIVE;
    static const QString SETTING_ACTIVE_BUILD;
    static constexpr int INSTALLER_TIMEOUT_MS = 1200000;

    VelmarkInstaller(ChannelSettingsManager* channelSettings, LocalFeedItemsProvider* localItems, ProgressManager* progressManager);

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;

    Result<void> callVelmarkInstaller(const LocalFeedItem& item);
    Result<void> callVelmarkUninstaller(const LocalFeedItem& item);
    Result<void> callVelmarkInstallerWithoutProgress(const LocalFeedItem& item, bool install);

    // The channel's stored hive, or a new unused one that is stored.
    Result<QString> getHive(const LocalFeedItem& item);
    QStringList getExistingHives(const QString& applicationType) const;
    // The default (empty) hive when free, else the first free "VelmarkN".
    QString pickNewHiveName(const QString& applicationType) const;
    static std::optional<QString> getHiveFromChannelSettings(const QJsonObject& settings);

    Result<QString> getActiveBuild(const LocalChannel& channel) const;
    Result<void> setActiveBuild(const LocalChannel& channel, const QString& build);

    static QStringList prepareProcessArgs(const QStringList& arguments, const QString& hive);
    // The one "*.exe" file of the directory, canonical.
    static Result<QString> getVelmarkInstallerExe(const QString& directory);

    // The open items of a suite entry (its build and its channel settings):
    // the Visual Studio instances the suite is registered into, its installed
    // .NET tools and the private item of its own settings. Empty for every
    // other entry.
    static QList<LocalFeedItem> getOpenFeedItems(
        const QList<LocalFeedItem>& tools, const LocalFeedItem& suiteItem, const QJsonObject& channelSettings);

private:
    Result<void> runWithProgress(const LocalFeedItem& item, bool install);
    // Records newActiveBuild as the channel's active build and runs the
    // installer; a failed run records previousActiveBuild again.
    Result<void> runInstaller(const QString& installer, const QStringList& arguments, const LocalChannel& channel,
        const QString& newActiveBuild, const QString& previousActiveBuild);
    // True (after one log line) when the item is of the suite and this is
    // not Windows, where the installer cannot run.
    static bool skipOffWindows(const LocalFeedItem& item);

    ChannelSettingsManager* const m_channelSettings;
    LocalFeedItemsProvider* const m_localItems;
    ProgressManager* const m_progressManager;
};
