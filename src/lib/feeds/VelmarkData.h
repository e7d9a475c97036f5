#pragma once

#include "foundation/Result.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Installer arguments of the Visual Studio extension suite. Unlike the other
// feed types these getters fail: the installer must not run without them.
class VelmarkData {
public:
    VelmarkData() = default;
    explicit VelmarkData(const QJsonObject& object);

    Result<QStringList> getFirstInstallArguments() const;
    Result<QStringList> getSubsequentInstallArguments() const;
    Result<QStringList> getUninstallArguments() const;
    QJsonObject toJson() const { return m_object; }

private:
    QJsonObject m_object;
};

// The non-empty array under the key, each element as text (non-strings as
// empty texts in place); fails when the key holds no array or an empty one.
Result<QStringList> getArrayFromVelmarkData(const QJsonObject& data, const QString& key);
