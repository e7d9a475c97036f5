#pragma once

#include <QString>

// Files that may hold what only their owner is to read (logs, captured output
// of started tools): folders 0700, files 0600.
namespace OwnerOnlyAccess {
// Creates the folder (and its parents) when missing; the folder itself, new or
// old, is closed to others.
bool prepareFolder(const QString& path);
// Closes a folder that already exists (not its parents) to others.
bool restrictFolder(const QString& path);
// Closes an existing file to others; a symbolic link is left alone.
bool restrictFile(const QString& path);
// Creates an empty file readable by its owner only, or closes an existing one,
// so that whoever writes it later never opens it to others.
bool createFile(const QString& path);
} // namespace OwnerOnlyAccess
