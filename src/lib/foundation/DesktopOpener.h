#pragma once

#include "foundation/Result.h"

#include <QString>
#include <QStringList>

// Hands a web address, a folder or a file to the desktop's programs and
// tells whether the desktop had one for it: each opener on the search path
// is tried in turn and watched until it ends (Processes::FAST_EXIT_EXPECTED),
// since an opener that finds no program ends with a failure, after looking
// for a while, and the next one gets its turn. Blocks meanwhile: call it
// from a worker, never from the main thread.
class DesktopOpener {
public:
    enum class Kind { WebAddress, Folder, File };

    static Result<void> open(const QString& target, Kind kind);

    // The openers tried for a kind, in order, by program name.
    static QStringList openers(Kind kind);
    // What the opener of that name is given for the target: a file manager
    // that cannot select an item shows the folder that holds a folder.
    static QString argumentFor(const QString& opener, const QString& target, Kind kind);
    // What the user reads when no opener could open the target: what could
    // not be opened and what they can do instead (the address to copy, the
    // path to go to). Without a target, only the first.
    static QString noProgramMessage(Kind kind, const QString& target = QString());
    // macOS: opens the file in the user's text editor ("open -t"), without
    // waiting; false, and logged, when that could not even start.
    static bool openInTextEditorOnMac(const QString& path);
};
