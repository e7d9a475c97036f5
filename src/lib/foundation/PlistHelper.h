#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// Reads and edits the "Contents/Info.plist" property list of an application
// bundle. Only string values are read or written.
class PlistHelper {
public:
    PlistHelper() = delete;

    struct PListParsed {
        QString bundlePath;
        // The bundle's icon file, else the program's own bundle icon (empty
        // when that is missing too).
        QString iconPath;
    };

    struct PListUpdate {
        QString bundleName;
        QString identifierSuffix;
        QString version;
        QString appPath;
        QString iconFile;
    };

    // The "key" elements named by names, in every dictionary of the list;
    // of several matches the last one visited wins, so a nested key wins
    // over one at the top level.
    static QMap<QString, QDomElement> findKeys(QDomDocument& document, const QSet<QString>& names);
    // Reads and parses the bundle's Info.plist, whose root must be "plist";
    // infoPlistPath is set only on success.
    static bool openInfoPlist(const QString& bundlePath, QDomDocument& document, QString& infoPlistPath);
    // Both fields are always set; false when the Info.plist cannot be opened.
    static bool readPlist(const QString& bundlePath, PListParsed& parsed);
    // <bundle>/Contents/MacOS/<CFBundleExecutable> when that file exists and
    // is executable; no value for a name with "/" or for "." and "..".
    static std::optional<QString> resolveExecutablePath(const QString& bundlePath);
    // Replaces the seven keys of a launcher bundle with the update's values,
    // appended to the last top-level dictionary, and saves the list
    // atomically. False when it cannot be read or saved; it is then unchanged.
    static bool patchPlist(const QString& bundlePath, const PListUpdate& update);

    static const QString IDENTIFIER_PREFIX;
};
