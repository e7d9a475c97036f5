/*
 * Reads the members of a request through one lookup, value(): a missing member comes back as an
 * undefined QJsonValue, whose conversions then yield the fallback, so no accessor tests for
 * presence or type.
 */
#include "page/PageRequest.h"

PageRequest::PageRequest(const QJsonObject& json)
    : m_json(json)
{
}

QString PageRequest::method() const { return text("method"); }

QString PageRequest::text(const char* member, const QString& fallback) const { return value(member).toString(fallback); }

QJsonObject PageRequest::object(const char* member) const { return value(member).toObject(); }

QJsonArray PageRequest::array(const char* member) const { return value(member).toArray(); }

bool PageRequest::flag(const char* member) const { return value(member).toBool(); }

QJsonValue PageRequest::value(const char* member) const { return m_json.value(QLatin1String(member)); }
