#pragma once

#include "foundation/Result.h"

#include <QString>
#include <QStringList>

// A build the program installed, by its folder in the channel, and the files
// that are its alone: its marker inside the folder, and beside the folder,
// named after it, its JVM options file and its plugins folder. Every removal
// of such a build goes through remove(), so that none of them outlives it.
class BuildFiles {
public:
    static const QString OPTIONS_SUFFIX;
    static const QString PLUGINS_SUFFIX;

    // The file beside the build folder named after it with the suffix.
    static QString besideBuild(const QString& buildFolder, const QString& suffix);
    // Whether a name in a channel folder is one of a build's own files beside it.
    static bool isOwnFileName(const QString& name);
    // Opens every folder of the build to the user, then removes the marker
    // (a folder whose removal stopped halfway must never pass for an
    // installed build), then the folder, then the files beside it. A build
    // whose folders cannot all be opened is left whole, marker and all. The folder's failure is the result; a file beside it that
    // cannot be removed is logged.
    static Result<void> remove(const QString& buildFolder);
};
