#pragma once

#include "foundation/Result.h"

#include <QString>

// Removal of the trees the program made: builds, channels, the old tree of a
// move, staging and temporary folders. A package may leave folders without
// their owner's write or search permission (a read-only tree), which keeps
// their entries from being removed: each folder gets them back just before
// its entries go. Links are removed, never followed.
class TreeRemoval {
public:
    TreeRemoval() = delete;

    // Removes a file, a link or a whole tree; what is already gone counts as
    // removed. A read-only folder holding `path` lends it its write
    // permission for the moment of the removal.
    static Result<void> remove(const QString& path);

    // Gives every folder of the tree its owner's permissions without
    // removing anything, for a removal that must not begin unless it can end
    // (an uninstall's markers go first). Fails naming the first folder that
    // cannot be opened, such as one of another user.
    static Result<void> openUp(const QString& path);
};
