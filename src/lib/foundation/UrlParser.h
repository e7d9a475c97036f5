#pragma once

#include <QMap>
#include <QString>

// Splits a URL-like text into named parts with a caller-supplied pattern
// whose named groups are protocol, username, password, host, port, path, query.
class UrlParser {
public:
    UrlParser(const QString& url, const QString& pattern);

    QString protocol() const;
    QString username() const;
    QString password() const;
    QString host() const;
    QString port() const;
    QString path() const;
    QString query() const;
    QMap<QString, QString> raw() const;

private:
    QString part(const QString& name) const;

    QMap<QString, QString> m_parts;
    QString m_url;
    QString m_pattern;
};
