#pragma once

#include "foundation/Result.h"

#include <QString>

// Whether only the current user, and the superuser, can change what a folder
// holds and what its path leads to. The folder must be the user's own and
// writable by no one else (group write only for the user's own private
// group: named after the user, with no other member, and no other account's
// primary group). Each folder above it, up to "/", must be the user's own or the
// superuser's and closed to other writers the same way, or be the
// superuser's shared sticky folder (such as /tmp, itself no place for tools,
// where no one else may rename or remove the user's folder below it): a
// folder is only as safe as the one that holds it. A folder that does not
// exist yet counts as one the user will make in the nearest one that exists.
// Symbolic links on the way are followed; each must be the user's or the
// superuser's, and the folder that holds it must pass as a folder above.
// Every step is opened relative to the folder before it without following
// links, so that nothing swapped during the check is taken for what was
// checked.
class FolderTrust {
public:
    // Empty when the folder passes; else why not, as a clause ("other users
    // can write to /tmp/tools").
    static QString problem(const QString& path);

    // The same for what a tool start runs: a program (a regular file, which
    // must be the user's or the superuser's and closed to other writers) or
    // a folder, and every folder on its way, each of which must be the
    // user's or the superuser's and closed to other writers.
    static QString launchProblem(const QString& path);

    // The install location's check, with the sentence that Settings and the
    // tools' rows show when it fails.
    static Result<void> checkInstallLocation(const QString& location);
    // A start's check: the install location, then the way from it down to
    // the program (or folder) the start runs, which a folder open to others
    // on that way would let them swap. The install location's sentence.
    static Result<void> checkLaunch(const QString& location, const QString& path);
};
