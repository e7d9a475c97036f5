#pragma once

#include "foundation/Result.h"
#include "inventory/LocalChannel.h"

#include <QJsonObject>

#include <functional>

class LocalFeedItem;

// Per-channel settings: one JSON object per managed channel. Writers load the
// whole object, change their own members and save it whole.
class ChannelSettings {
public:
    virtual ~ChannelSettings() = default;
    virtual Result<QJsonObject> loadChannelSettings(const LocalChannel& channel) const = 0;
    virtual Result<void> saveChannelSettings(const LocalChannel& channel, const QJsonObject& settings) = 0;

    Result<QJsonObject> loadChannelSettings(const LocalFeedItem& item) const;
    Result<void> saveChannelSettings(const LocalFeedItem& item, const QJsonObject& settings);
    // Load, edit, save; the edit is not called when the load fails.
    virtual Result<void> updateSettings(const LocalChannel& channel, const std::function<void(QJsonObject&)>& edit);

    static Result<QString> getStringOption(const QJsonObject& object, const QString& key);
    static Result<bool> getBoolOption(const QJsonObject& object, const QString& key);
    static bool hasOption(const QJsonObject& object, const QString& key);
};
