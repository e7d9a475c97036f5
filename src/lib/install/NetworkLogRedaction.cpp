/*
 * Replaces the parts of URLs and headers that can carry credentials with a fixed mask and leaves
 * the rest readable. redactUrlIn relies on redactUrl for the replacement it puts into free text.
 */
#include "install/NetworkLogRedaction.h"

#include <QStringList>
#include <QUrlQuery>

namespace {
const QString kMask = QStringLiteral("***");

QString maskPairs(const QString& encoded)
{
    QStringList pairs = encoded.split(QLatin1Char('&'));
    for (QString& pair : pairs) {
        // Only the first '=' splits a pair, so "a=b=c" becomes "a=***"; a piece without '=' stays
        // whole.
        const int equals = pair.indexOf(QLatin1Char('='));
        pair = equals < 0 ? pair : pair.left(equals + 1) + kMask;
    }
    return pairs.join(QLatin1Char('&'));
}
} // namespace

namespace NetworkLogRedaction {

QString redactUrl(const QUrl& url)
{
    QUrl copy(url);
    copy.setUserInfo(QString());
    // The encoded form keeps a '&' inside a value as %26, so it cannot split a pair.
    if (copy.hasQuery())
        copy.setQuery(maskPairs(copy.query(QUrl::FullyEncoded)), QUrl::StrictMode);
    if (copy.hasFragment())
        copy.setFragment(kMask);
    return copy.toString();
}

QByteArray redactHeaderValue(const QByteArray& name, const QByteArray& value)
{
    const QByteArray lower = name.toLower();
    static const char* const exact[] = { "authorization", "proxy-authorization", "cookie", "set-cookie" };
    for (const char* candidate : exact) {
        if (lower == candidate)
            return kMask.toLatin1();
    }
    static const char* const parts[] = { "token", "secret", "password", "session", "api-key", "apikey", "auth" };
    for (const char* part : parts) {
        if (lower.contains(part))
            return kMask.toLatin1();
    }
    return value;
}

QString redactUrlIn(const QString& text, const QUrl& url)
{
    QString result = text;
    const QString redacted = redactUrl(url);
    // The text may quote the URL decoded, encoded or without its password, so each spelling is
    // searched for.
    for (const QString& form : { url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString() }) {
        if (!form.isEmpty() && form != redacted)
            result.replace(form, redacted);
    }
    return result;
}

} // namespace NetworkLogRedaction
