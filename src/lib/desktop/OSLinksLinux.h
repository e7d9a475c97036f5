#pragma once

#include "desktop/OSLinks.h"

#include <QMap>
#include <QString>

// One desktop entry per installed tool channel in the user's applications
// folder, with the channel's icon, the tool's window class and its launcher
// taking a file argument. Also the writer of the program's desktop-entry
// files and the icon-cache refresh that follows a change.
class OSLinksLinux : public OSLinks {
public:
    OSLinksLinux(const QString& applicationsFolder, const ChannelSettings* channelSettings);

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationChanged(const LocalFeedItem& newBuild, const LocalFeedItem& oldBuild) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;

    Result<void> updateDesktopEntry(const LocalFeedItem& item);

    // Writes "[Desktop Entry]" and the keys in ascending order, one per line,
    // without a final line break. The values of both maps are plain text and
    // are escaped here. An existing file is left alone when it already holds
    // every required value and every optional key; otherwise it is rewritten
    // with the keys neither map names carried over as they are and with the
    // file's own values of optional keys.
    static Result<void> writeDesktopFile(const QString& path, QMap<QString, QString> required, QMap<QString, QString> optional);
    // Asks the desktop to refresh its icon caches; failures are only logged.
    static void updateIconCache();
    // The program's own icon.
    static QString iconFilename();

    // A value in the form desktop entries store it: line feed, tab, carriage
    // return and backslash as "\n", "\t", "\r" and "\\".
    static QString escapeValue(const QString& value);
    // A path as one quoted argument of an Exec line (before escapeValue):
    // '"', '`', '$' and '\' preceded by a backslash, '%' doubled.
    static QString quoteExecArgument(const QString& argument);

    static const QString DEFAULT_WINDOW_CLASS;
    static const QString CHANNEL_ICON_FILENAME;

protected:
    QString getItemHelperPathImpl(const LocalFeedItem& item, const QString& linkName) const override;
    // Only a ".desktop" file directly in the applications folder.
    bool isOwnLinkPath(const QString& path) const override;

private:
    QString getChannelIconPath(const LocalFeedItem& item) const;
    void updateChannelIcon(const LocalFeedItem& item) const;
    QString getEntryName(const LocalFeedItem& item) const;
    static QString getWindowClass(const LocalFeedItem& item);
    static void reportClashingEntries(const QString& entryPath, const QString& windowClass);

    const QString m_applicationsFolder;
};
