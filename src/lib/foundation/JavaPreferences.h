#pragma once

#include <QString>

// Reads and writes the Java user preferences that the installed IDEs share with
// this program, without running Java. On Linux the store is one "prefs.xml" per
// node under ~/.java/.userPrefs/halvorn/, in the Java preferences map format;
// on Windows it is the registry; on macOS nothing is read or written.
//
// The files are written readable by their owner only, in folders made so.
// Node names are taken as they are: callers pass the Java directory-name form.
// All operations are static, keep no state and may run on any thread.
class JavaPreferences {
public:
    JavaPreferences() = delete;

    // The file that holds the node.
    static QString storagePath(const QString& node);

    // Stores value under key; false when the store could not be written.
    static bool write(const QString& node, const QString& key, const QString& value);

    // The value of key, or an empty text when the node, the key or a readable
    // file is missing.
    static QString read(const QString& node, const QString& key);

    // Linux: stores an empty value under key. Windows: deletes the value.
    static void remove(const QString& node, const QString& key);

    // Linux: closes the node's file and the store's folders down to it to
    // other users, as files written here are; for a store an older build
    // left open. Elsewhere nothing.
    static void closeToOthers(const QString& node);

    // The registry form of a name or value: "/" becomes "\" and every capital
    // letter gets a "/" before it.
    static QString toWindowsValueString(QString text);
    // Undoes toWindowsValueString.
    static QString fromWindowsValueString(QString text);
};
