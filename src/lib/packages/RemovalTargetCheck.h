#pragma once

#include "foundation/Result.h"

#include <QString>

class LocalFeedItem;

// The last look at a directory before a removal action deletes it. A link in
// the install tree or a stale record must never turn a removal into the
// deletion of something else: the user's home, a system folder, or whatever a
// symbolic link points at.
class RemovalTargetCheck {
public:
    enum Scope {
        BUILD = 0,
        CHANNEL = 1,
    };

    RemovalTargetCheck() = delete;

    // The error text begins with the item's presentable name and version.
    static Result<void> check(const LocalFeedItem& item, const QString& directory, Scope scope);

    // The file whose presence shows that a directory holds a tool installed
    // outside the program.
    static QString detectedBuildFile(const QString& directory);
};
