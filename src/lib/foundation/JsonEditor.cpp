/*
 * Edits nested JSON objects by key path, and loads, saves and parses JSON whose root is an object.
 * The static edit methods recurse one key at a time: each level works on a copy of the child
 * object and puts it back only if something below changed. The member overloads pass the wrapped
 * object to them. Both save methods share one routine that makes the folder, writes through
 * writeFileAtomically and turns the failed step into a message. Failures come back as error
 * results, and those of saving are logged as well.
 */
#include "foundation/JsonEditor.h"

#include "foundation/AtomicFile.h"
#include "foundation/OwnModes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QString EMPTY_PATH_ERROR = QStringLiteral("path must not be empty");

QByteArray toIndentedJson(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Indented); }

ErrorResultClass<QString> loggedFailure(const QString& message)
{
    qCritical().noquote() << message;
    return errorResult(message);
}

} // namespace

JsonEditor::JsonEditor(QJsonObject& object)
    : m_object(&object)
{
}

Result<bool> JsonEditor::insert(QJsonObject& object, QStringList path, const QJsonValue& value)
{
    if (path.isEmpty())
        return errorResult(EMPTY_PATH_ERROR);
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        // A missing key reads as undefined, which differs from null, so inserting null under a new
        // key still counts as a change.
        if (object.value(key) == value)
            return valueResult(false);
        object.insert(key, value);
        return valueResult(true);
    }
    // toObject gives an empty object for a missing key or a value of another type, so missing
    // levels are created and a plain value in the way is replaced: inserting 1 at a, b into
    // {"a":5} gives {"a":{"b":1}}.
    QJsonObject child = object.value(key).toObject();
    Result<bool> inner = insert(child, path, value);
    // child is a copy, so without this step the change made below would be lost.
    if (inner.ok && inner.value)
        object.insert(key, child);
    return inner;
}

Result<bool> JsonEditor::updateArray(QJsonObject& object, QStringList path, const ArrayUpdate& update)
{
    if (path.isEmpty())
        return errorResult(EMPTY_PATH_ERROR);
    if (!update)
        return errorResult("update function must be set");
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        // A missing or non-array value is handed to update as an empty array. If update leaves it
        // empty, the object stays untouched and no empty array is stored.
        QJsonArray array = object.value(key).toArray();
        update(array);
        if (array == object.value(key).toArray())
            return valueResult(false);
        object.insert(key, array);
        return valueResult(true);
    }
    QJsonObject child = object.value(key).toObject();
    Result<bool> inner = updateArray(child, path, update);
    if (inner.ok && inner.value)
        object.insert(key, child);
    return inner;
}

Result<bool> JsonEditor::remove(QJsonObject& object, QStringList path)
{
    if (path.isEmpty())
        return errorResult(EMPTY_PATH_ERROR);
    const QString key = path.takeFirst();
    // Unlike insert, a path that leads nowhere is an error here, so a successful result always
    // holds true. Parents emptied by the removal stay as empty objects.
    if (!object.contains(key))
        return errorResult(QStringLiteral("Cannot find node ") + key);
    if (path.isEmpty()) {
        object.remove(key);
        return valueResult(true);
    }
    const QJsonValue member = object.value(key);
    if (!member.isObject())
        return errorResult(QStringLiteral("Node ") + key + QStringLiteral(" is not an object"));
    QJsonObject child = member.toObject();
    Result<bool> inner = remove(child, path);
    if (inner.ok && inner.value)
        object.insert(key, child);
    return inner;
}

Result<bool> JsonEditor::insert(const QStringList& path, const QJsonValue& value) { return insert(*m_object, path, value); }

Result<bool> JsonEditor::insert(const QString& key, const QJsonValue& value) { return insert(*m_object, QStringList { key }, value); }

Result<bool> JsonEditor::updateArray(const QStringList& path, const ArrayUpdate& update) { return updateArray(*m_object, path, update); }

Result<bool> JsonEditor::updateArray(const QString& key, const ArrayUpdate& update)
{
    return updateArray(*m_object, QStringList { key }, update);
}

Result<bool> JsonEditor::remove(const QStringList& path) { return remove(*m_object, path); }

Result<bool> JsonEditor::remove(const QString& key) { return remove(*m_object, QStringList { key }); }

Result<QJsonObject> JsonEditor::loadJsonFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return valueResult(QJsonObject());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("Unable to open file: ") + path);
    QByteArray bytes = file.readAll();
    file.close();
    // Content from the first zero byte on is cut off, so a file padded with zeros after its JSON
    // still parses.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);

    QJsonParseError error;
    // The detour through QString replaces invalid UTF-8 by the replacement character, so that a
    // damaged byte inside a text does not make the parser reject the whole file.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &error);
    const QString prefix = QStringLiteral("Unable to parse json in '") + path + QStringLiteral("': ");
    if (error.error != QJsonParseError::NoError)
        return errorResult(prefix + error.errorString());
    if (!document.isObject())
        return errorResult(prefix + QStringLiteral("root element must be an object"));
    return valueResult(document.object());
}

namespace {

Result<void> saveJsonFileWith(const QString& path, const QJsonObject& object, bool ownerOnly)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!QFileInfo(directory).isDir()) {
        qInfo() << "Creating directory" << directory;
        if (!OwnModes::makeFolders(directory))
            return loggedFailure(QStringLiteral("Unable to create directory: ") + directory);
    }

    // An owner-only file takes its mode before any content reaches it.
    const std::optional<QFileDevice::Permissions> mode
        = ownerOnly ? std::optional<QFileDevice::Permissions>(QFileDevice::ReadOwner | QFileDevice::WriteOwner) : std::nullopt;
    const Result<void, AtomicWriteError> written = writeFileAtomically(path, toIndentedJson(object), mode);
    if (written.ok)
        return valueResult();
    switch (written.error.step) {
    case AtomicWriteError::Step::Open:
        return loggedFailure(QStringLiteral("Unable to open file for writing: ") + path);
    case AtomicWriteError::Step::Permissions:
        return loggedFailure(QStringLiteral("Unable to restrict access to file: ") + path);
    // These two steps share the message below, the only one that carries the system's reason.
    case AtomicWriteError::Step::Write:
    case AtomicWriteError::Step::Commit:
        break;
    }
    return loggedFailure(QStringLiteral("Unable to write file '") + path + QStringLiteral("': ") + written.error.reason);
}

} // namespace

Result<void> JsonEditor::saveJsonFile(const QString& path, const QJsonObject& object) { return saveJsonFileWith(path, object, false); }

Result<void> JsonEditor::saveOwnerOnlyJsonFile(const QString& path, const QJsonObject& object)
{
    return saveJsonFileWith(path, object, true);
}

QString jsonStringify(const QJsonObject& object) { return QString::fromUtf8(toIndentedJson(object)); }

Result<QJsonObject> parseJsonObject(const QByteArray& json, const QString& context)
{
    // The bytes are parsed as they come, without the clean-up of loadJsonFile, and the error names
    // the context but not the parser's reason.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return errorResult(QStringLiteral("Unable to parse JSON: ") + context);
    if (!document.isObject())
        return errorResult(QStringLiteral("JSON does not have an object at the root: ") + context);
    return valueResult(document.object());
}

Result<QJsonObject> parseJsonObject(const QString& json, const QString& context) { return parseJsonObject(json.toUtf8(), context); }
