#include "EnvironmentDump.h"

#include <QRegularExpression>

#include <algorithm>

QStringList EnvironmentDump::entries(const QProcessEnvironment& environment)
{
    QStringList names = environment.keys();
    std::sort(names.begin(), names.end());
    QStringList result;
    for (const QString& name : names)
        result << entry(name, environment.value(name));
    return result;
}

QString EnvironmentDump::entry(const QString& name, const QString& value)
{
    const QString shown = isSecretName(name) ? QString::fromLatin1(MASK) : maskUrlPasswords(value);
    return name + QLatin1Char('=') + shown;
}

bool EnvironmentDump::isSecretName(const QString& name)
{
    static const char* const words[] = { "TOKEN", "SECRET", "PASS", "KEY", "AUTH", "CREDENTIAL" };
    for (const char* word : words)
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

QString EnvironmentDump::maskUrlPasswords(const QString& value)
{
    // scheme://user:password@ - the password runs up to the last "@" before
    // the host part, so a password holding "@" or ":" is masked whole.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s]*):[^/?#\\s]*@"));
    QString result = value;
    result.replace(userInfo, QStringLiteral("\\1:") + QLatin1String(MASK) + QLatin1Char('@'));
    return result;
}
