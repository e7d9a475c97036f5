#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The process environment as the start-up banner logs it: one "name=value"
// entry per variable, sorted case-sensitively, with secrets masked. A value
// is masked whole when its name looks like a credential; in any other value
// only the password of an address's user information is masked.
class EnvironmentDump {
public:
    static QStringList entries(const QProcessEnvironment& environment);
    static QString entry(const QString& name, const QString& value);
    static bool isSecretName(const QString& name);
    static QString maskUrlPasswords(const QString& value);

    static constexpr const char* MASK = "***";
};
