/*
 * Gets from a feed item to its channel's settings, and reads typed options out of a loaded
 * settings object. The item overloads only pass the item's channel to the virtual load and save,
 * which a derived class supplies. An update runs load, edit and save in turn and takes no lock
 * itself.
 */
#include "inventory/ChannelSettings.h"

#include "inventory/LocalFeedItem.h"

#include <QDebug>

Result<QJsonObject> ChannelSettings::loadChannelSettings(const LocalFeedItem& item) const { return loadChannelSettings(item.getChannel()); }

Result<void> ChannelSettings::saveChannelSettings(const LocalFeedItem& item, const QJsonObject& settings)
{
    return saveChannelSettings(item.getChannel(), settings);
}

Result<void> ChannelSettings::updateSettings(const LocalChannel& channel, const std::function<void(QJsonObject&)>& edit)
{
    Result<QJsonObject> loaded = loadChannelSettings(channel);
    if (!loaded.ok)
        return errorResult(loaded.error);
    edit(loaded.value);
    return saveChannelSettings(channel, loaded.value);
}

// A missing key and an explicit null give the same "not found" error, unlogged; a value of another
// type, such as 5, is also logged. An empty string is a valid result.
Result<QString> ChannelSettings::getStringOption(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isNull() || value.isUndefined())
        return errorResult(QStringLiteral("Option '") + key + QStringLiteral("' is not found in file"));
    if (!value.isString()) {
        const QString error = QStringLiteral("Expected string value for option '") + key + QStringLiteral("' from file");
        qCritical().noquote() << error;
        return errorResult(error);
    }
    return valueResult(value.toString());
}

Result<bool> ChannelSettings::getBoolOption(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isNull() || value.isUndefined())
        return errorResult(QStringLiteral("Option '") + key + QStringLiteral("' is not found in file"));
    if (!value.isBool()) {
        const QString error = QStringLiteral("Expected boolean value for option '") + key + QStringLiteral("' from file");
        qCritical().noquote() << error;
        return errorResult(error);
    }
    return valueResult(value.toBool());
}

// Looks at presence only: for a key holding 5 this is true, yet both typed getters fail.
bool ChannelSettings::hasOption(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return !value.isNull() && !value.isUndefined();
}
