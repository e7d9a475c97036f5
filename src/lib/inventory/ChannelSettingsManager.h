#pragma once

#include "inventory/ChannelSettings.h"
#include "inventory/LocalChannel.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>

#include <memory>

// Stores ".channel.settings.json" in each managed channel's directory. Keeps
// nothing in memory but one lock per channel file, so that a read-modify-write
// of one channel never loses a concurrent edit.
class ChannelSettingsManager : public QObject, public ChannelSettings {
    Q_OBJECT
public:
    explicit ChannelSettingsManager(QObject* parent = nullptr);

    using ChannelSettings::loadChannelSettings;
    using ChannelSettings::saveChannelSettings;
    Result<QJsonObject> loadChannelSettings(const LocalChannel& channel) const override;
    Result<void> saveChannelSettings(const LocalChannel& channel, const QJsonObject& settings) override;
    Result<void> updateSettings(const LocalChannel& channel, const std::function<void(QJsonObject&)>& edit) override;

    static QString getSettingsFile(const LocalChannel& channel);

signals:
    void channelSettingsUpdated(LocalChannel channel);

private:
    QRecursiveMutex& lockFor(const LocalChannel& channel) const;

    mutable QMutex m_locksMutex;
    mutable QHash<QString, std::shared_ptr<QRecursiveMutex>> m_locks;
};
