#pragma once

#include "foundation/Result.h"

#include <QString>
#include <QStringList>

// Hands a web address, a folder or a file to the desktop's programs and
// tells whether the desktop had one for it: each opener on the search path
// is tried in turn and watched for a moment (Processes::FAST_EXIT_EXPECTED),
// since an opener that finds no program ends at once with a failure, and the
// next one gets its turn. Blocks up to that moment per opener: call it from
// a worker, never from the main thread.
class DesktopOpener {
public:
    enum class Kind { WebAddress, Folder, File };

    static Result<void> open(const QString& target, Kind kind);

    // The openers tried for a kind, in order, by program name.
    static QStringList openers(Kind kind);
    // What the user reads when no opener could open it.
    static QString noProgramMessage(Kind kind);
};
