#pragma once

#include "foundation/Result.h"

#include <QMap>
#include <QString>
#include <QStringList>

// Connections to the desktop the program runs on.

// Opens an absolute path or an http, https, file or mailto address with the
// first opener that starts; anything else is refused and logged.
void openUrl(const QString& url);

// Starts a program found on the search path, detached; false when it is not
// found or did not start.
bool tryRunSystemExecutable(const QString& name, const QStringList& arguments);

// Which keys of a desktop entry a parse keeps: all of them when `keys` is
// empty, else only those; with `selectingKey` given, only in an entry whose
// value of that key (one of `keys`) starts with `selectingPrefix`, any other
// entry giving no key at all. A walk that reads a few keys of thousands of
// entries, and needs them of a few, makes no strings for the rest.
struct DesktopKeys {
    QStringList keys;
    QString selectingKey;
    QString selectingPrefix;
};

// The keys and values of a desktop entry file's main group, exactly as written.
Result<QMap<QString, QString>> parseDesktopFile(const QString& path, const DesktopKeys& keys = DesktopKeys());
// The same for the bytes of the file at `path`, which the caller read.
Result<QMap<QString, QString>> parseDesktopText(const QByteArray& bytes, const QString& path, const DesktopKeys& keys = DesktopKeys());
// What parseDesktopText gives for keys that are not empty, decoding only the values it keeps.
Result<QMap<QString, QString>> parseDesktopKeys(const QByteArray& bytes, const QString& path, const DesktopKeys& keys);

// The executable's icon as a PNG data URL, computed once per path.
QString getIconUrlFromExe(const QString& executablePath);

// Fails when a running process works from the directory or names it on its
// command line. The flag tells detected tools apart; it does not change the
// check on this system.
Result<void> checkRunningApplications(const QString& directory, bool detected = false);

// The single "*.app" bundle directly inside a directory.
Result<QString> getMacAppUnderDirectory(const QString& directory);
