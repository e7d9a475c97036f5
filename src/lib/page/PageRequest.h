#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// One request of the page, its members read as the page's methods take them:
// a member that is missing or of another type reads as "", false, {} or [].
class PageRequest {
public:
    explicit PageRequest(const QJsonObject& json);

    // The "method" member: the name of the method asked for.
    QString method() const;
    QString text(const char* member, const QString& fallback = QString()) const;
    QJsonObject object(const char* member) const;
    QJsonArray array(const char* member) const;
    bool flag(const char* member) const;

private:
    QJsonValue value(const char* member) const;

    const QJsonObject m_json;
};
