#pragma once

#include <QDebug>
#include <QJsonObject>

// The release line of a build: the higher the order value, the newer the line.
class ApplicationMajorVersion {
public:
    explicit ApplicationMajorVersion(const QJsonObject& object = QJsonObject());

    int getVersionOrder() const;
    bool isValid() const;
    bool operator==(const ApplicationMajorVersion& other) const;
    bool operator!=(const ApplicationMajorVersion& other) const { return !(*this == other); }
    // Newest line first: true when a's order is strictly larger.
    static bool compareByVersion(const ApplicationMajorVersion& a, const ApplicationMajorVersion& b);
    QJsonObject toJson() const;

private:
    QJsonObject m_object;
};

QDebug operator<<(QDebug debug, const ApplicationMajorVersion& majorVersion);
