#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Paths, names, sizes and whole-file operations shared by the subsystems.

// The absolute path of a feed-supplied relative path inside root; anything
// that could leave root ("..", "~", an absolute path) is rejected.
Result<QString> getPathUnderRootDirectory(const QString& root, const QString& relativePath);

// The home directory shortened to "~" and the tools' path placeholders removed.
QString getPresentablePath(const QString& path);

// A byte count in bytes, KB, MB, GB or TB (powers of 1024).
QString humanFileSize(qint64 bytes, signed char decimals);

// 1 to 140 ASCII letters, digits and hyphens.
bool isAllowedFilename(const QString& name);

// Runs of characters unsafe in file names become "_"; at most 90 characters.
QString replaceRestrictedCharsAndTruncate(const QString& name);

// Total length of the regular files under a path; symbolic links count 0.
qint64 getDirectorySize(const QString& path);

// Deletes a file, a symbolic link or a whole tree, retrying a few times;
// folders without their owner's permissions get them back first (TreeRemoval).
Result<void> removeDirectoryRecursive(const QString& path);

Result<QByteArray> readEntireFile(const QString& path);
// Replaces the whole file atomically (writeFileAtomically), so that a write that fails or is
// cut short leaves the old file whole. The directory must exist.
Result<void> writeEntireFile(const QString& path, const QByteArray& data);
// Appends to the file in place, making it with the program's mode when it is missing. The directory must exist.
Result<void> appendToFile(const QString& path, const QByteArray& data);

// Copies a file or tree keeping links, modes and times.
Result<void> copyRecursively(const QString& from, const QString& to);
Result<void> moveFile(const QString& from, const QString& to);
