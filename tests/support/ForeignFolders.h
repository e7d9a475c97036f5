#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The places another local user (AnotherUser) can leave around a folder of
// the user's, as the install location's check meets them: each path the
// program writes through must be refused in the same cases, for the same
// reason. Making them needs the superuser, as whom the suite runs; the
// running user plays the user.
namespace ForeignFolders {

struct Case {
    const char* name;
    // Makes the folders below `base` (the user's own, 0755) and gives the
    // path the program is to write to.
    std::function<QString(const QString& base)> setUp;
    // The check's clause with %1 standing for `base`; empty when the path passes.
    QString problem;
};

// Two the check passes (the user's own folder, and one yet to make in it),
// then a folder above owned by another user, one yet to make in another
// user's folder, another user's link on the way, and the user's own folder
// that others can write to.
QList<Case> cases();

// Another user's swap while the program runs: the folder is renamed to
// "<folder>.old" and a link of that user's, to `target`, takes its name.
// False (after a test failure) when a step failed.
bool swapForLink(const QString& folder, const QString& target);

// That user's name as the check writes it.
QString otherUsersName();

// Every entry below the folder, sorted, links not followed, each marked as a
// folder ("/") or a link (" link"): what a refused write must leave as it was.
QStringList tree(const QString& folder);

} // namespace ForeignFolders
