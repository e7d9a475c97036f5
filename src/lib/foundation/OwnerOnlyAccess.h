#pragma once

#include <QFileDevice>
#include <QString>

// Files that may hold what only their owner is to read (logs, captured output
// of started tools): folders 0700, files 0600.
namespace OwnerOnlyAccess {
// The permissions of a file its owner alone may read and write.
inline const QFileDevice::Permissions FILE_PERMISSIONS = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the folder (and its parents) when missing; the folder itself, new or
// old, is closed to others.
bool prepareFolder(const QString& path);
// Closes a folder of the current user that already exists (not its
// parents) to others; a symbolic link is left alone.
bool restrictFolder(const QString& path);
// Creates the folder and its missing parents, every folder made here closed
// to others; folders that exist stay as they are.
bool makeFolders(const QString& path);
// Closes an existing file of the current user to others; a symbolic link and
// a file of another user are left alone.
bool restrictFile(const QString& path);
// Creates an empty file readable by its owner only, or closes an existing one,
// so that whoever writes it later never opens it to others.
bool createFile(const QString& path);

// Opens the file for appending (made 0600 when missing): only a regular file
// of the current user with no other name, never through a symbolic link. An
// own file that others could read or write is closed to them first. The
// descriptor, or -1 when the file is not one to write to; size, when given,
// gets the file's size as it was opened.
int openOwnFileForAppend(const QString& path, qint64* size = nullptr);
// The same for the file of that name in the folder the descriptor holds open.
int openOwnFileForAppendAt(int folder, const QString& name, qint64* size = nullptr);
} // namespace OwnerOnlyAccess
