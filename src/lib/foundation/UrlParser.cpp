/*
 * Matches once, in the constructor, and keeps the results in a map that the accessors only look
 * up, so an invalid pattern or a text that does not match gives empty parts, not an error.
 */
#include "foundation/UrlParser.h"

#include <QRegularExpression>

UrlParser::UrlParser(const QString& url, const QString& pattern)
    : m_url(url)
    , m_pattern(pattern)
{
    static const char* const names[] = { "protocol", "username", "password", "host", "port", "path", "query" };
    const QRegularExpression expression(pattern);
    // The match may start anywhere in the text unless the pattern anchors itself.
    const QRegularExpressionMatch match = expression.isValid() ? expression.match(url) : QRegularExpressionMatch();
    const QStringList groups = expression.isValid() ? expression.namedCaptureGroups() : QStringList();
    for (const char* name : names) {
        const QString key = QLatin1String(name);
        // Every listed key goes in, matched or not, so raw() has all seven: a pattern with only
        // host and port groups leaves five empty. Groups of other names are dropped.
        m_parts.insert(key, match.hasMatch() && groups.contains(key) ? match.captured(key) : QString());
    }
}

QString UrlParser::part(const QString& name) const { return m_parts.value(name); }

QString UrlParser::protocol() const { return part(QStringLiteral("protocol")); }
QString UrlParser::username() const { return part(QStringLiteral("username")); }
QString UrlParser::password() const { return part(QStringLiteral("password")); }
QString UrlParser::host() const { return part(QStringLiteral("host")); }
QString UrlParser::port() const { return part(QStringLiteral("port")); }
QString UrlParser::path() const { return part(QStringLiteral("path")); }
QString UrlParser::query() const { return part(QStringLiteral("query")); }

QMap<QString, QString> UrlParser::raw() const { return m_parts; }
