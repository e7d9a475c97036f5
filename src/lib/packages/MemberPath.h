#pragma once

#include <QByteArray>

// Where a member's name puts it below the build folder, in the one form every
// step after the reading uses: components joined by single "/", none empty,
// none ".", and no name that holds ".." anywhere. The leading folders are
// stripped as the package's own tool counts them: tar counts "." as a
// component and drops members with too few; a zip's stripping lifts the
// content of folders, so a file or link keeps at least its own name and a
// folder with too few components is lifted away.
struct MemberPath {
    enum Kind {
        INSIDE, // at `path`
        BUILD_FOLDER, // the build folder itself
        STRIPPED_AWAY, // nothing is left after the stripping
        LEADS_OUTSIDE, // absolute, or ".." in what is left
    };

    Kind kind = INSIDE;
    QByteArray path;
    // The components the stripping took, joined by "/": members that strip
    // to one path from different prefixes clash.
    QByteArray strippedPrefix;

    static MemberPath ofTarMember(const QByteArray& name, int strip);
    static MemberPath ofZipMember(const QByteArray& name, bool folder, int strip);
};
