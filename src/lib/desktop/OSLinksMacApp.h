#pragma once

#include "desktop/OSLinks.h"

#include <QString>

// One small launcher bundle per installed tool in a per-user applications
// folder: a copy of the program's template bundle named after the tool, with
// the tool's icon and version, whose Info.plist names the tool bundle it
// opens under "HalvornAmbrelApp".
class OSLinksMacApp : public OSLinks {
public:
    // Removes aliases and symbolic links named "*.app" that older versions
    // left in linkDir. The template defaults to the bundle shipped beside the
    // program's executable.
    OSLinksMacApp(const QString& linkDir, const ChannelSettings* channelSettings, const QString& templatePath = defaultTemplatePath());

    Result<void> onApplicationInstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationChanged(const LocalFeedItem& current, const LocalFeedItem& previous) override;
    Result<void> onApplicationRemoved(const LocalFeedItem& item) override;
    Result<void> onApplicationUninstalled(const LocalFeedItem& item) override;
    Result<void> onApplicationRefresh(const LocalFeedItem& item) override;

    QString getItemLinkName(const LocalFeedItem& item) const override;

    static QString defaultTemplatePath();
    // The identifier suffix of a launcher: every run of characters other than
    // "a"-"z" and "0"-"9" of the name becomes one "_".
    static QString identifierSuffix(const QString& presentableNameAndVersion);

protected:
    QString getItemHelperPathImpl(const LocalFeedItem& item, const QString& linkName) const override;
    // Only a ".app" directly in the link folder.
    bool isOwnLinkPath(const QString& path) const override;

private:
    Result<void> createLinkApp(const LocalFeedItem& item) const;
    Result<void> removeLinkApp(const LocalFeedItem& item) const;
    void removeLegacyEntries() const;
    // Removes a launcher of ours; anything else is left alone.
    bool removeOwnLauncher(const QString& path) const;

    const QString m_linkDir;
    const QString m_templatePath;
};
