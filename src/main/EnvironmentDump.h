#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The process environment as the start-up banner logs it: one "name=value"
// entry per variable, sorted case-sensitively. Any variable may hold a
// secret (a token, a cookie, a signed address), so only the values of a
// short list of variables known to hold none are shown, with the query
// values and user information of addresses hidden; every other variable
// shows its name with the value masked.
class EnvironmentDump {
public:
    static QStringList entries(const QProcessEnvironment& environment);
    static QString entry(const QString& name, const QString& value);
    static bool isShownName(const QString& name);

    static constexpr const char* MASK = "***";
};
