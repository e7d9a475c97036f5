#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The "package" object of a feed entry: what to download for this platform,
// how to unpack it and how to start the installed tool.
class ApplicationPackageType {
public:
    explicit ApplicationPackageType(const QJsonObject& object = QJsonObject());

    QString getPackageType() const;
    QString getCommand() const;
    // The string elements of "arguments", in order; other elements are left out.
    QStringList getArguments() const;
    bool isValid() const;
    QJsonObject toJson() const;

private:
    QJsonObject m_object;
};
