/*
 * Substitutes placeholders in a copy of the text, one name after another, with Qt's standard
 * locations or environment values. A marker built from other delimiters, such as "%" on both
 * sides, goes through the same steps.
 */
#include "foundation/PathPlaceholders.h"

#include <QDir>
#include <QStandardPaths>

QString PathPlaceholders::expand(const QString& text, const QString& opening, const QString& closing)
{
    const auto name = [&](const char* placeholder) { return opening + QLatin1String(placeholder) + closing; };
    QString expanded = text;
    expanded.replace(name("HOME"), QDir::homePath());
    expanded.replace(name("XDG_CONFIG_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    expanded.replace(name("XDG_DATA_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    expanded.replace(name("XDG_CACHE_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    // An unset variable gives an empty string, so its placeholder simply disappears.
    expanded.replace(name("APPDATA"), qEnvironmentVariable("APPDATA"));
    expanded.replace(name("LOCALAPPDATA"), qEnvironmentVariable("LOCALAPPDATA"));
    return expanded;
}
