/*
 * Checks that moving named entries out of a staging folder either succeeds for the whole list or
 * changes nothing. Each row prepares a target, fills the staging tree with a read-only folder, a
 * read-only file and a link, and then asks for the move. When the tests run as root, the work is
 * done under an ordinary user's id, because root passes permission checks that the move has to
 * cope with. The final look at the target comes after both the staging folder and the borrowed
 * identity have ended.
 */
#include "packages/StagingFolder.h"

#include "support/ReadOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned ORDINARY_ID = 65534;

// Acts as the conventional unprivileged user for its life, when the test
// runs as root; the `writable` folders become that user's.
class AsOrdinaryUser {
public:
    explicit AsOrdinaryUser(const QStringList& writable)
    {
        if (::geteuid() != 0)
            return;
        // Ownership has to change while the process is still root, since an ordinary user may not
        // give folders away.
        for (const QString& folder : writable) {
            if (::chown(QFile::encodeName(folder).constData(), ORDINARY_ID, ORDINARY_ID) != 0)
                return;
        }
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        m_switched = ::setegid(ORDINARY_ID) == 0 && ::seteuid(ORDINARY_ID) == 0;
    }
    ~AsOrdinaryUser()
    {
        // The reverse order applies here, as root must be regained before the group can be set.
        // Going on under the wrong identity would distort the tests that follow, hence the abort.
        if (m_switched && (::seteuid(0) != 0 || ::setegid(0) != 0))
            std::abort();
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    bool m_switched = false;
};

struct stat statusOf(const QString& path)
{
    // Zeroed first, so a path that cannot be examined yields mode and times of 0, which match no
    // expectation below. A link is described itself, not what it points to.
    struct stat status { };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

QStringList entries(const QString& folder)
{
    // Hidden and System bring in dot entries and broken links, so leftovers of those kinds show up
    // in the comparisons.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The tree's entries go into the target by name, an ordinary user's
// read-only folder with its mode and times; when any name cannot move, the
// ones already moved go back and the target is as it was.
TEST(StagingFolder, MovesEveryNamedEntryOrNone)
{
    struct Row {
        const char* name;
        QStringList names;
        QStringList before; // already in the target
        const char* error; // empty: every entry moves
    };
    const Row rows[] = {
        { "read-only folder, file and link", { "bin", "data.txt", "run" }, {}, "" },
        { "a name the tree lacks", { "bin", "data.txt", "missing" }, {}, "/missing. No such file or directory" },
        { "a name the target holds", { "bin", "data.txt", "run" }, { "run" }, "/run. File exists" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir sandbox;
        ASSERT_TRUE(sandbox.isValid());
        // QTemporaryDir makes its folder accessible to its owner only, and the user switched to
        // below has to get through it.
        makeReachable(sandbox.path());
        const QString target = sandbox.filePath(QStringLiteral("build"));
        ASSERT_TRUE(QDir().mkpath(target));
        for (const QString& name : row.before) {
            QFile file(target + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        {
            // Declared before the staging folder and so destroyed after it: the cleanup still runs
            // as the ordinary user, and root returns only then.
            AsOrdinaryUser user({ target });
            const StagingFolder staging(target);
            ASSERT_TRUE(staging.isValid());
            const QString tree = staging.tree();
            ASSERT_TRUE(QDir(tree).mkpath(QStringLiteral("bin")));
            QFile data(tree + QStringLiteral("/data.txt"));
            ASSERT_TRUE(data.open(QIODevice::WriteOnly) && data.write("data") == 4);
            data.close();
            ASSERT_TRUE(QFile::link(QStringLiteral("bin"), tree + QStringLiteral("/run")));
            // The first element is the access time and the second the modification time, which is
            // the one compared after the move.
            const timespec times[2] = { { 1700000000, 123456789 }, { 1700000001, 987654321 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(tree + "/bin").constData(), times, 0), 0);
            // Moving a folder to another parent rewrites its ".." entry, for which an ordinary
            // user needs write permission on the folder itself. Mode 0555 denies that, which makes
            // this the hard case.
            ASSERT_EQ(::chmod(QFile::encodeName(tree + "/bin").constData(), 0555), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(tree + "/data.txt").constData(), 0444), 0);

            const Result<void> moved = staging.moveInto(target, [&] {
                QVector<QByteArray> names;
                for (const QString& name : row.names)
                    names.append(name.toUtf8());
                return names;
            }());
            if (*row.error == '\0') {
                ASSERT_TRUE(moved.ok) << moved.error.toStdString();
                EXPECT_EQ(entries(tree), QStringList());
                const struct stat bin = statusOf(target + QStringLiteral("/bin"));
                EXPECT_EQ(bin.st_mode & 07777, 0555u);
                EXPECT_EQ(bin.st_mtim.tv_sec, 1700000001);
                EXPECT_EQ(bin.st_mtim.tv_nsec, 987654321);
                EXPECT_EQ(statusOf(target + QStringLiteral("/data.txt")).st_mode & 07777, 0444u);
                // The link's text is the relative "bin"; symLinkTarget resolves it against the
                // link's own folder, so the answer now lies in the target.
                EXPECT_EQ(QFile::symLinkTarget(target + QStringLiteral("/run")), target + QStringLiteral("/bin"));
            } else {
                EXPECT_FALSE(moved.ok);
                EXPECT_TRUE(moved.error.startsWith(QStringLiteral("Failed to move from ") + tree)) << moved.error.toStdString();
                EXPECT_TRUE(moved.error.endsWith(QString::fromLatin1(row.error))) << moved.error.toStdString();
                // The failing name stands last in its row, after "bin" and "data.txt", so their
                // presence here covers entries that had a chance to move first.
                EXPECT_EQ(entries(tree), QStringList({ "bin", "data.txt", "run" }));
            }
        }
        // The staging folder has gone too.
        EXPECT_EQ(entries(target), *row.error == '\0' ? QStringList({ "bin", "data.txt", "run" }) : row.before);
    }
}
