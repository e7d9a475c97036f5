#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>

// Edits a caller-owned JSON object in place by key path (outermost key first).
// Keys are never split: file paths with dots and slashes are keys of their own.
// Copies of an editor edit the same object, which must outlive them.
class JsonEditor {
public:
    using ArrayUpdate = std::function<void(QJsonArray&)>;

    explicit JsonEditor(QJsonObject& object);

    // Each returns whether the object was changed.
    static Result<bool> insert(QJsonObject& object, QStringList path, const QJsonValue& value);
    static Result<bool> updateArray(QJsonObject& object, QStringList path, const ArrayUpdate& update);
    static Result<bool> remove(QJsonObject& object, QStringList path);

    Result<bool> insert(const QStringList& path, const QJsonValue& value);
    Result<bool> insert(const QString& key, const QJsonValue& value);
    Result<bool> updateArray(const QStringList& path, const ArrayUpdate& update);
    Result<bool> updateArray(const QString& key, const ArrayUpdate& update);
    Result<bool> remove(const QStringList& path);
    Result<bool> remove(const QString& key);

    // A missing file reads as an empty object, so a first start needs no file.
    static Result<QJsonObject> loadJsonFile(const QString& path);
    // Writes a temporary file beside `path` and renames it into place, so a
    // failed write leaves the previous content intact.
    static Result<void> saveJsonFile(const QString& path, const QJsonObject& object);
    // The same for a file only its owner may read (0600), from the first byte on.
    static Result<void> saveOwnerOnlyJsonFile(const QString& path, const QJsonObject& object);

private:
    QJsonObject* m_object;
};

// Indented JSON text, the same text that saveJsonFile writes.
QString jsonStringify(const QJsonObject& object);

// Parses UTF-8 JSON whose top level must be an object; `context` names the
// source in the error text.
Result<QJsonObject> parseJsonObject(const QByteArray& json, const QString& context);
Result<QJsonObject> parseJsonObject(const QString& json, const QString& context);
