#pragma once

#include <QString>

// The Windows store of JavaPreferences: one registry key per node under the
// current user's Java preferences key, with names and values in the Java
// platform's registry form. Reached through Win32Integration, so it runs (and
// is tested) on every system; JavaPreferences selects it only on Windows.
class JavaPreferencesWindows {
public:
    JavaPreferencesWindows() = delete;

    static QString storagePath(const QString& node);
    // True once the registry write was asked for, whatever its outcome.
    static bool write(const QString& node, const QString& key, const QString& value);
    static QString read(const QString& node, const QString& key);
    static void remove(const QString& node, const QString& key);
};
