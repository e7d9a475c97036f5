#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

// The compact JSON text of an object, the same text Qt's writer gives
// (QJsonDocument::toJson(QJsonDocument::Compact)), written from the
// object's CBOR form: no key or text of the object becomes a QString on the
// way, which is most of what Qt's writer spends on a small object.
namespace CompactJson {

// The object's text. Nothing when a text of the object holds a character
// outside ASCII, which Qt's writer escapes from its UTF-16 form: the caller
// writes such an object the usual way.
std::optional<QByteArray> text(const QJsonObject& object);

} // namespace CompactJson
