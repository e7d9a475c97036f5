#pragma once

#include "packages/ApplicationHandler.h"

#include <QString>

class ChannelSettings;
class LocalFeedItem;

// The base of the handlers that give every installed tool its launcher link
// on the desktop. Each build remembers in a small record file (".symlink" in
// its install directory) where its link was written, so that the link can be
// removed later even when names or settings changed in between.
class OSLinks : public ApplicationHandler {
public:
    // The channel whose links carry the bare tool name.
    static const QString FIRST_CHANNEL_ID;

    explicit OSLinks(const ChannelSettings* channelSettings);

    Result<void> cleanupBaseImageBeforePatch(const QString& baseImageDirectory) override;

    // The display name the links are named after.
    virtual QString getItemLinkName(const LocalFeedItem& item) const;
    // Removes links that earlier versions of the program left behind before
    // the links of every tool are refreshed; nothing to do by default.
    virtual void cleanupOsLinks();

    // The channel's "custom_name", empty when it has none or the settings
    // cannot be read.
    QString getCustomName(const LocalFeedItem& item) const;

    static QString getItemHelperPathHolder(const QString& folder);
    // Computes the link path, records it in the build and returns it.
    QString storeItemHelperPath(const LocalFeedItem& item) const;
    // The recorded link path when the record holds one that this handler
    // accepts as its own link, else the computed one. The record is deleted.
    QString retrieveItemHelperPath(const LocalFeedItem& item) const;

protected:
    // Where the link of the item goes, given the name to derive it from.
    virtual QString getItemHelperPathImpl(const LocalFeedItem& item, const QString& linkName) const = 0;
    // Whether a path read back from a record names a link this handler may
    // delete; anything else in a record is ignored.
    virtual bool isOwnLinkPath(const QString& path) const = 0;

    QString computeItemHelperPath(const LocalFeedItem& item) const;
    // The name a tool's link shows: its custom name when it has one, else the
    // tool's full name, with its quality after it in any channel but the first.
    static QString shownName(const QString& customName, const LocalFeedItem& item);

    const ChannelSettings* const m_channelSettings;
};
