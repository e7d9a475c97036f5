#pragma once

#include "desktop/OSLinks.h"

#include <QString>

// One Start-menu shortcut per installed tool, in a folder named after the
// program, that starts the tool's launcher. Shortcuts the user placed on the
// Desktop or pinned to the TaskBar that point into the tool's channel are
// re-targeted to the current build whenever the tool changes.
class OSLinksWindows : public OSLinks {
public:
    // An empty folder name puts the shortcuts straight into the Start menu's
    // programs folder.
    OSLinksWindows(const QString& folderName, const ChannelSettings* channelSettings);

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationChanged(const LocalFeedItem& current, const LocalFeedItem& previous) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;

    // Deletes the program's Start-menu shortcuts whose target is gone.
    void cleanupOsLinks() override;

    // Where the user's own shortcuts live that get re-targeted.
    static QString desktopFolder();
    static QString pinnedTaskBarFolder();

protected:
    // The shortcut path relative to the Start menu's programs folder, without
    // the ".lnk" ending.
    QString getItemHelperPathImpl(const LocalFeedItem& item, const QString& linkName) const override;
    // Only a relative path inside the program's Start-menu folder.
    bool isOwnLinkPath(const QString& path) const override;

private:
    Result<void> createShortcut(const LocalFeedItem& item) const;
    void ensureApplicationShortcut(const LocalFeedItem& item, const QString& shortcutPath) const;
    void retargetShortcutsIn(const QString& folder, const LocalFeedItem& item, const QString& channelFolder) const;
    static void removeApplicationShortcut(const QString& shortcutPath);

    const QString m_folderName;
};
