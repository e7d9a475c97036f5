#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The lenient reading rules shared by every feed value type: a value that is
// missing or of another JSON type reads as its default. Feeds come from the
// network and from marker files on disk, so nothing here fails or logs.
namespace FeedJson {

// The text when the value is a JSON string, otherwise the empty string.
QString toString(const QJsonValue& value);
// A whole JSON number within the signed 32-bit range, otherwise 0.
int toInt(const QJsonValue& value);
// A whole JSON number within the signed 64-bit range, otherwise 0. Byte
// counts use this form: packages of 2 GiB and more exist.
qint64 toInt64(const QJsonValue& value);
// The value when it is a JSON boolean, otherwise the fallback.
bool toBool(const QJsonValue& value, bool fallback);
// The value when it is a JSON object (array), otherwise an empty one.
QJsonObject toObject(const QJsonValue& value);
QJsonArray toArray(const QJsonValue& value);

inline QString readString(const QJsonObject& object, const QString& key) { return toString(object.value(key)); }
inline int readInt(const QJsonObject& object, const QString& key) { return toInt(object.value(key)); }
inline qint64 readInt64(const QJsonObject& object, const QString& key) { return toInt64(object.value(key)); }
inline bool readBool(const QJsonObject& object, const QString& key, bool fallback) { return toBool(object.value(key), fallback); }
inline QJsonObject readObject(const QJsonObject& object, const QString& key) { return toObject(object.value(key)); }
inline QJsonArray readArray(const QJsonObject& object, const QString& key) { return toArray(object.value(key)); }

// Every element of an array as text, non-strings as empty strings in place.
QStringList toStringListKeepingPlaces(const QJsonArray& array);

} // namespace FeedJson
