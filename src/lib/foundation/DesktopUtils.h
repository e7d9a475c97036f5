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

// The keys and values of a desktop entry file's main group, exactly as written;
// with `keys` given, only those (a walk that reads a few keys of thousands of
// entries makes no strings for the others).
Result<QMap<QString, QString>> parseDesktopFile(const QString& path, const QStringList& keys = QStringList());
// The same for the bytes of the file at `path`, which the caller read.
Result<QMap<QString, QString>> parseDesktopText(const QByteArray& bytes, const QString& path, const QStringList& keys = QStringList());
// What parseDesktopText gives for the (non-empty) keys, decoding only the lines it keeps.
Result<QMap<QString, QString>> parseDesktopKeys(const QByteArray& bytes, const QString& path, const QStringList& keys);

// The executable's icon as a PNG data URL, computed once per path.
QString getIconUrlFromExe(const QString& executablePath);

// Fails when a running process works from the directory or names it on its
// command line. The flag tells detected tools apart; it does not change the
// check on this system.
Result<void> checkRunningApplications(const QString& directory, bool detected = false);

// The single "*.app" bundle directly inside a directory.
Result<QString> getMacAppUnderDirectory(const QString& directory);
