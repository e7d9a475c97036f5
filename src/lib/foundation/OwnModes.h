#pragma once

#include <QString>

#include <sys/types.h>

// The modes of what the program makes for itself (its data, install tree,
// settings, logs, desktop entries, scripts and its own copy): the program's,
// never widened by the umask. A umask of 002 or 000 would open them to the
// group or to everyone, who could then swap what a tool start runs. A
// stricter umask may still close group and other bits; the owner's bits stay.
namespace OwnModes {
constexpr mode_t FOLDER = 0755;
constexpr mode_t FILE = 0644;
constexpr mode_t PROGRAM = 0755;

// The mode an entry made with `wanted` gets when `made` is what the umask
// (or a copy's source) left of it: no permission beyond `wanted`, the
// owner's all; a set-group-id bit inherited from the parent folder stays.
mode_t settled(mode_t made, mode_t wanted);

// Gives the file or folder open as `fd`, just made, its settled mode.
bool settle(int fd, mode_t wanted);

// Makes the folder and its missing parents, each one made here with `mode`
// (settled); folders that exist stay as they are. True when the folder is
// there.
bool makeFolders(const QString& path, mode_t mode = FOLDER);
} // namespace OwnModes
