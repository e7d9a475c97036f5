/*
 * Converts one history record between memory and JSON. Both directions share the same three keys;
 * the item brings its own JSON form, and the time is written through formatTimeStamp().
 */
#include "inventory/InstallationHistoryEntry.h"

// These texts are stored in the records, so changing one would leave records already written with
// an action that no longer equals its constant.
const QString InstallationHistoryEntry::INSTALL = QStringLiteral("install");
const QString InstallationHistoryEntry::UPDATE = QStringLiteral("update");
const QString InstallationHistoryEntry::ROLLBACK = QStringLiteral("rollback");
const QString InstallationHistoryEntry::DOWNGRADE = QStringLiteral("downgrade");

namespace {

const QString ITEM_KEY = QStringLiteral("item");
const QString ACTION_KEY = QStringLiteral("action");
const QString TIMESTAMP_KEY = QStringLiteral("timestamp");

} // namespace

InstallationHistoryEntry::InstallationHistoryEntry(const QString& action, const RemoteFeedItem& item, const QDateTime& timestamp)
    : m_action(action)
    , m_timestamp(timestamp)
    , m_item(item)
{
}

// The action is not checked against the four constants, and a time that cannot be parsed becomes
// an invalid QDateTime.
InstallationHistoryEntry InstallationHistoryEntry::fromJson(const QJsonObject& object)
{
    return InstallationHistoryEntry(object.value(ACTION_KEY).toString(), RemoteFeedItem(object.value(ITEM_KEY).toObject()),
        QDateTime::fromString(object.value(TIMESTAMP_KEY).toString(), Qt::ISODateWithMs));
}

QJsonObject InstallationHistoryEntry::toJson() const
{
    return QJsonObject {
        { ITEM_KEY, m_item.toJson(false) },
        { ACTION_KEY, m_action },
        { TIMESTAMP_KEY, formatTimeStamp(m_timestamp) },
    };
}

QString InstallationHistoryEntry::formatTimeStamp(const QDateTime& timestamp)
{
    // On a machine two hours ahead of UTC, 10:00 UTC is stored as 12:00:00.000; fromJson() takes
    // text without a zone as local time.
    return timestamp.toLocalTime().toString(Qt::ISODateWithMs);
}

bool InstallationHistoryEntry::operator==(const InstallationHistoryEntry& other) const
{
    return m_action == other.m_action && m_timestamp == other.m_timestamp && m_item == other.m_item;
}
