#pragma once

#include "feeds/RemoteFeedItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One record of a channel's ".history.json": which build became active, when
// and through which action.
class InstallationHistoryEntry {
public:
    static const QString INSTALL;
    static const QString UPDATE;
    static const QString ROLLBACK;
    static const QString DOWNGRADE;

    InstallationHistoryEntry() = default;
    InstallationHistoryEntry(const QString& action, const RemoteFeedItem& item, const QDateTime& timestamp);

    // An element of the file's "history" array; null members read as empty.
    static InstallationHistoryEntry fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // Local time in ISO 8601 with milliseconds and no zone suffix, as the file stores it.
    static QString formatTimeStamp(const QDateTime& timestamp);

    const QString& getAction() const { return m_action; }
    const RemoteFeedItem& getItem() const { return m_item; }

    bool operator==(const InstallationHistoryEntry& other) const;
    bool operator!=(const InstallationHistoryEntry& other) const { return !(*this == other); }

private:
    QString m_action;
    QDateTime m_timestamp;
    RemoteFeedItem m_item;
};
