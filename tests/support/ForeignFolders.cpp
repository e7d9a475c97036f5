/*
 * Builds folder layouts that mix the running user's entries with another user's, and pairs each
 * with the complaint expected for it. A test calls a case's setUp on a base folder, hands the
 * returned path to the code it checks, and puts the base in place of %1 in the problem text.
 * swapForLink() changes a layout midway, and comparing tree() before and after shows whether a
 * refused write touched anything.
 */
#include "support/ForeignFolders.h"

#include "support/AnotherUser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode is set by a chmod of its own because the umask would strip bits from 0777 at creation.
// A group of -1 leaves the group as it is.
bool makeFolder(const QString& path, uid_t owner, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const bool made
        = QDir().mkpath(path) && ::chown(name.constData(), owner, static_cast<gid_t>(-1)) == 0 && ::chmod(name.constData(), mode) == 0;
    EXPECT_TRUE(made) << name.constData();
    return made;
}

bool makeLinkOf(uid_t owner, const QString& target, const QString& link)
{
    // lchown changes the link itself; chown would follow it and give the target away.
    const bool made = QFile::link(target, link) && ::lchown(QFile::encodeName(link).constData(), owner, static_cast<gid_t>(-1)) == 0;
    EXPECT_TRUE(made) << link.toStdString();
    return made;
}

} // namespace

namespace ForeignFolders {

QString otherUsersName()
{
    const passwd* entry = getpwuid(AnotherUser::ID);
    // An id without a passwd entry is still named, by its number.
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("user id %1").arg(AnotherUser::ID);
}

QList<Case> cases()
{
    const uid_t own = geteuid();
    const uid_t other = AnotherUser::ID;
    // Appended to a path pattern: "%1/open" becomes "%1/open belongs to another user (name)", with
    // %1 left for the test to fill in.
    const QString theirs = QStringLiteral(" belongs to another user (") + otherUsersName() + QLatin1Char(')');
    return {
        { "the user's own folder",
            [own](const QString& base) {
                makeFolder(base + QStringLiteral("/own"), own, 0700);
                return base + QStringLiteral("/own");
            },
            QString() },
        { "a folder yet to make in the user's own",
            [own](const QString& base) {
                makeFolder(base + QStringLiteral("/own"), own, 0700);
                return base + QStringLiteral("/own/new");
            },
            QString() },
        { "the user's own folder in one that another user owns and all can write to",
            [own, other](const QString& base) {
                makeFolder(base + QStringLiteral("/open"), other, 0777);
                // The folder itself would pass; its parent's owner is what the problem names,
                // since that user could rename or replace it.
                makeFolder(base + QStringLiteral("/open/mine"), own, 0700);
                return base + QStringLiteral("/open/mine");
            },
            QStringLiteral("%1/open") + theirs },
        { "a folder yet to make in another user's folder",
            [other](const QString& base) {
                makeFolder(base + QStringLiteral("/open"), other, 0777);
                // Not created here: the nearest folder that exists, /open, decides the outcome.
                return base + QStringLiteral("/open/new");
            },
            QStringLiteral("%1/open") + theirs },
        { "another user's link to the user's own folder",
            [own, other](const QString& base) {
                makeFolder(base + QStringLiteral("/own"), own, 0700);
                makeLinkOf(other, base + QStringLiteral("/own"), base + QStringLiteral("/link"));
                return base + QStringLiteral("/link");
            },
            QStringLiteral("the link %1/link") + theirs },
        { "the user's own folder that others can write to",
            [own](const QString& base) {
                makeFolder(base + QStringLiteral("/shared"), own, 0777);
                return base + QStringLiteral("/shared");
            },
            QStringLiteral("other users can write to %1/shared") },
    };
}

bool swapForLink(const QString& folder, const QString& target)
{
    // The old folder keeps its contents under the new name, so a test can still look into it.
    const bool renamed
        = ::rename(QFile::encodeName(folder).constData(), QFile::encodeName(folder + QStringLiteral(".old")).constData()) == 0;
    EXPECT_TRUE(renamed) << folder.toStdString();
    return renamed && makeLinkOf(AnotherUser::ID, target, folder);
}

QStringList tree(const QString& folder)
{
    QStringList entries;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        // The link test comes first because isDir() follows links: a link to a folder would
        // otherwise be marked "/".
        entries << path
                + (walk.fileInfo().isSymLink()    ? QStringLiteral(" link")
                        : walk.fileInfo().isDir() ? QStringLiteral("/")
                                                  : QString());
    }
    // Directory order is not defined, and two listings are to be compared as they are.
    entries.sort();
    return entries;
}

} // namespace ForeignFolders
