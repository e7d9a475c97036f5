#pragma once

#include <QString>

#include <optional>

class ChannelSettings;
class LocalFeedItem;

// The file name of a tool's launch script: the channel's own
// "shell_script_name" when it is an allowed name, else the feed's name for
// the product followed by the channel number (none for ch-0). Detected tools
// and tools without IDE platform data have no default.
class OSShellLaunchersScriptNameResolver {
public:
    explicit OSShellLaunchersScriptNameResolver(const ChannelSettings* channelSettings);

    std::optional<QString> resolveDefaultItemPath(const LocalFeedItem& item) const;
    // No value also when the channel's settings cannot be read.
    std::optional<QString> resolveItemPath(const LocalFeedItem& item) const;

    static const QString SHELL_SCRIPT_NAME_KEY;

private:
    const ChannelSettings* const m_channelSettings;
};
