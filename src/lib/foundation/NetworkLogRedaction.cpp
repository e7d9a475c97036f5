/*
 * Masks credentials and URL parameter values in headers, plain text and JSON. The URL functions
 * end in redactUrl, which leaves the work to hideUrlQuery. The JSON overloads call each other to
 * walk nested objects and arrays, handing strings to redactUrlText. Inputs stay unchanged, as
 * results are returned as new values.
 */
#include "foundation/NetworkLogRedaction.h"

#include "foundation/LogText.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

namespace {
const QString kMask = QStringLiteral("***");
} // namespace

namespace NetworkLogRedaction {

QString redactUrl(const QUrl& url) { return hideUrlQuery(url); }

QByteArray redactHeaderValue(const QByteArray& name, const QByteArray& value)
{
    const QByteArray lower = name.toLower();
    static const char* const exact[] = { "authorization", "proxy-authorization", "cookie", "set-cookie" };
    for (const char* candidate : exact) {
        if (lower == candidate)
            return kMask.toLatin1();
    }
    // Matched anywhere in the name, so "X-Auth-Token" is masked though the exact list lacks it;
    // "X-Author" is masked too, because it contains "auth".
    static const char* const parts[] = { "token", "secret", "password", "session", "api-key", "apikey", "auth" };
    for (const char* part : parts) {
        if (lower.contains(part))
            return kMask.toLatin1();
    }
    return value;
}

QString redactUrlText(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (!address.match(text).hasMatch())
        return text;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return text.section(QLatin1Char('/'), 0, 2).contains(QLatin1Char('@')) || text.contains(QLatin1Char('?')) ? kMask : text;
    return redactUrl(url);
}

QJsonValue redactUrlsIn(const QJsonValue& value)
{
    if (value.isString())
        return redactUrlText(value.toString());
    if (value.isObject())
        return redactUrlsIn(value.toObject());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue element : value.toArray())
            array.append(redactUrlsIn(element));
        return array;
    }
    return value;
}

QJsonObject redactUrlsIn(const QJsonObject& object)
{
    QJsonObject copy;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        copy.insert(it.key(), redactUrlsIn(it.value()));
    return copy;
}

QString redactUrlIn(const QString& text, const QUrl& url)
{
    QString result = text;
    const QString redacted = redactUrl(url);
    for (const QString& form : { url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString() }) {
        // Replacing an empty string would insert the redacted form between all characters.
        if (!form.isEmpty() && form != redacted)
            result.replace(form, redacted);
    }
    return result;
}

} // namespace NetworkLogRedaction
