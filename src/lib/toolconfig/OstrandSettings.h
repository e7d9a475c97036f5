#pragma once

#include "feeds/OstrandPlatformData.h"
#include "foundation/Result.h"
#include "packages/ApplicationHandler.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class LocalApplicationsHistoryHolder;
class LocalFeedItemsProvider;

// The install hook that keeps an IDE build's own JVM options file beside the
// build ("<build folder>.vmoptions"): made from the build it replaces, another
// build of the channel, the user's own options file or the feed's defaults,
// and corrected after every change, and its own plugins folder beside it.
// Builds without IDE platform data are left alone. The install and change
// hooks always succeed; problems are logged.
class OstrandSettings : public ApplicationHandler {
public:
    OstrandSettings(LocalApplicationsHistoryHolder* historyHolder, LocalFeedItemsProvider* localItems);

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override;
    // The build the channel moves to comes first, the one it leaves second.
    Result<void> onApplicationChanged(const LocalFeedItem& item, const LocalFeedItem& previous) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;

    // Around an IDE post-install step: the channel file points the IDE at
    // folders in the step's temporary folder and carries the step's and the
    // command's extra options until the context is destroyed.
    Result<void> processPostInstallStep(
        QObject* context, const LocalFeedItem& item, const PostInstallStep& step, const QString& tempDir) override;
    Result<void> processPostInstallStepCommand(QObject* context, const LocalFeedItem& item, const PostInstallStep& step,
        const PostInstallStep::Command& command, const QString& tempDir) override;
    Result<void> cleanupPostInstallStepCommand(
        const LocalFeedItem& item, const PostInstallStep& step, const PostInstallStep::Command& command, const QString& tempDir) override;
    Result<void> cleanupPostInstallStep(const LocalFeedItem& item, const PostInstallStep& step, const QString& tempDir) override;

    Result<void> handleVmOptions(const LocalFeedItem& item, const std::optional<LocalFeedItem>& previous);
    // The channel's other installed builds, most recently used first.
    QList<LocalFeedItem> getOtherChannelItems(const LocalFeedItem& item) const;

    // Gives the build its own plugins folder ("<build folder>.plugins"),
    // copied once from the best existing one, and points the channel file at
    // it, unless the user moved the whole configuration elsewhere.
    void applyPluginsDirectory(const LocalFeedItem& item, const std::optional<LocalFeedItem>& previous);
    // The previous build's, the newest other build's, or the feed's default plugins folder.
    std::optional<QString> resolveBasePluginsDirectory(const LocalFeedItem& item, const std::optional<LocalFeedItem>& previous) const;
    static QString getPluginsPath(const LocalFeedItem& item);
    static Result<void> removePluginsDirectory(const LocalFeedItem& item);

    // The feed's default folder of an IDE directory property.
    static std::optional<QString> getDefaultOstrandConfigDirectory(const LocalFeedItem& item, const QString& name);
    static void logPluginsDirectoryListing(const LocalFeedItem& item, const QString& label);
    // Links to folders are listed but not entered, so the listing ends.
    static void logListing(const QDir& dir, const QString& indent);

    // "<build folder>.vmoptions" beside the build folder.
    static QString getChannelVmOptionsPath(const LocalFeedItem& item);
    // The user's own options file of the IDE; no value when the feed names none.
    static Result<std::optional<QString>> getUserVmOptionsPath(const LocalFeedItem& item);
    static QString userVmOptionsMarkerPath(const QString& userVmOptionsPath);

    static void restoreUserVmOptions(const LocalFeedItem& item);
    static void makeChannelVmOptionsFromPreviousItem(const LocalFeedItem& previousItem, const LocalFeedItem& item);
    static void makeChannelVmOptionsFromUserVmOptions(const QString& userPath, const LocalFeedItem& item);
    static void makeChannelVmOptionsFromItemDefault(const LocalFeedItem& item);
    static void ensureCorrectSettings(const LocalFeedItem& item);
    static Result<void> removeIncompatible(const QString& path, const QStringList& options);
    // Windows launchers: "bin/*.orig" moved back over the files they replaced.
    static void restoreOriginalFilesInBin(const QString& installDir);

    // Three-way merge of a copied options file from the old build's defaults to
    // the new build's, keeping what the user changed; then corrected.
    static Result<void> upgradeVmOptions(const QString& path, const QString& previousDefault, const QString& nextDefault);
    // Raises a heap below the default, sets "ide.no.platform.update" and drops
    // directory properties into a vanished temporary folder. Only logs.
    static void ensureCorrectSettings(const QString& path, const QString& defaultContent);

private:
    LocalApplicationsHistoryHolder* const m_historyHolder;
    LocalFeedItemsProvider* const m_localItems;
};

// The build's default JVM option text: the 64-bit one unless it is empty or
// the system runs 32-bit programs only.
QString getDefaultVmOptionsContent(const OstrandPlatformData& data);
// The heap size of the default options; "701m" when they have no single heap line.
QString getDefaultXmx(const OstrandPlatformData& data);
QStringList map(const QStringList& list, const std::function<QString(const QString&)>& f);
