#include "foundation/TreeRemoval.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;

mode_t modeOf(const QString& path)
{
    struct stat status { };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool setMode(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Gives the tree, links included, to the unprivileged user the tests play.
bool giveToNobody(const QString& root)
{
    bool given = ::lchown(QFile::encodeName(root).constData(), NOBODY, NOBODY) == 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        given = ::lchown(QFile::encodeName(it.next()).constData(), NOBODY, NOBODY) == 0 && given;
    return given;
}

class TreeRemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the tests play an ordinary user, which needs the superuser";
        ASSERT_TRUE(sandbox.isValid());
        makeReachable(sandbox.path());
        // The user's own folder, which the trees below are removed from.
        ASSERT_TRUE(QDir().mkdir(path(QString())));
        ASSERT_EQ(::chown(QFile::encodeName(path(QString())).constData(), NOBODY, NOBODY), 0);
    }

    QString path(const QString& relative) const { return sandbox.filePath(QStringLiteral("home/") + relative); }

    QTemporaryDir sandbox;
};

} // namespace

// A tree as read-only packages leave it, removed by its ordinary owner: every
// folder gets its owner's permissions back before its entries go, whatever
// it lacked (write, search, read, all), while a link is removed and what it
// points to keeps its modes and files.
TEST_F(TreeRemovalTest, ARemovalOpensEveryFolderOfTheOwnerAndFollowsNoLink)
{
    const QString tree = path("tree");
    ASSERT_TRUE(writeFile(path("tree/bin/run.sh"), "#!/bin/sh\n", true));
    ASSERT_TRUE(writeFile(path("tree/lib/data.txt"), "data"));
    ASSERT_TRUE(QDir().mkpath(path("tree/lib/empty")));
    ASSERT_TRUE(writeFile(path("tree/closed/inner/file"), "x"));
    ASSERT_TRUE(writeFile(path("tree/write-only/file"), "x"));
    ASSERT_TRUE(writeFile(path("tree/unsearchable/file"), "x"));
    ASSERT_TRUE(writeFile(path("outside/kept.txt"), "kept"));
    ASSERT_TRUE(QFile::link(path("outside"), path("tree/lib/link-out")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("tree/dangling")));
    ASSERT_TRUE(giveToNobody(tree) && giveToNobody(path("outside")));
    const struct {
        const char* folder;
        mode_t mode;
    } modes[] = { { "tree/bin/run.sh", 0555 }, { "tree/lib/data.txt", 0444 }, { "tree/closed/inner", 0555 }, { "tree/closed", 0000 },
        { "tree/write-only", 0300 }, { "tree/unsearchable", 0444 }, { "tree/lib/empty", 0555 }, { "tree/lib", 0555 }, { "tree/bin", 0555 },
        { "outside", 0555 } };
    for (const auto& entry : modes)
        ASSERT_TRUE(setMode(path(entry.folder), entry.mode)) << entry.folder;

    {
        ReadOnlyFolder user(tree);
        ASSERT_TRUE(user.isEffective());
        const Result<void> removed = TreeRemoval::remove(tree);
        EXPECT_TRUE(removed.ok) << removed.error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tree) || QFileInfo(tree).isSymLink());
    EXPECT_EQ(modeOf(path("outside")), 0555u);
    EXPECT_EQ(readFile(path("outside/kept.txt")), "kept");
}

// A file or link inside a read-only folder of the owner's (a build folder and
// its marker): the folder lends its write permission for the removal and
// keeps its mode. A link given as the tree is removed alone.
TEST_F(TreeRemovalTest, AnEntryOfAReadOnlyFolderGoesAndTheFolderKeepsItsMode)
{
    ASSERT_TRUE(writeFile(path("build/.feed"), "{}"));
    ASSERT_TRUE(writeFile(path("build/lib/file"), "x"));
    ASSERT_TRUE(QFile::link(path("build/lib"), path("build/lib-link")));
    ASSERT_TRUE(giveToNobody(path("build")));
    {
        ReadOnlyFolder user(path("build"));
        ASSERT_TRUE(user.isEffective());
        for (const char* entry : { "build/.feed", "build/lib-link", "build/missing" }) {
            const Result<void> removed = TreeRemoval::remove(path(entry));
            EXPECT_TRUE(removed.ok) << entry << ": " << removed.error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path(entry)) || QFileInfo(path(entry)).isSymLink()) << entry;
            EXPECT_EQ(modeOf(path("build")), 0555u) << entry;
        }
    }
    EXPECT_EQ(readFile(path("build/lib/file")), "x");
}

// A folder the user cannot open (another user's, without write permission
// for them) keeps a removal from beginning: openUp names it and removes
// nothing, and remove names what stayed.
TEST_F(TreeRemovalTest, AFolderOfAnotherUserIsNamedAndOpenUpRemovesNothing)
{
    const QString tree = path("channel");
    ASSERT_TRUE(writeFile(path("channel/1.1/.feed"), "{}"));
    ASSERT_TRUE(writeFile(path("channel/1.1/lib/file"), "x"));
    ASSERT_TRUE(writeFile(path("channel/1.1/foreign/file"), "x"));
    ASSERT_TRUE(giveToNobody(tree));
    const QString foreign = path("channel/1.1/foreign");
    ASSERT_EQ(::lchown(QFile::encodeName(foreign).constData(), 0, 0), 0);
    ASSERT_TRUE(setMode(foreign, 0755) && setMode(path("channel/1.1/lib"), 0555));
    {
        ReadOnlyFolder user(QStringList {});
        ASSERT_TRUE(user.isEffective());
        const Result<void> opened = TreeRemoval::openUp(tree);
        ASSERT_FALSE(opened.ok);
        EXPECT_TRUE(opened.error.startsWith("Could not remove directory: " + tree + " (" + foreign + ": ")) << opened.error.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path("channel/1.1/.feed")));
        EXPECT_EQ(readFile(path("channel/1.1/lib/file")), "x");

        const Result<void> removed = TreeRemoval::remove(tree);
        ASSERT_FALSE(removed.ok);
        EXPECT_TRUE(removed.error.contains(foreign + "/file: ")) << removed.error.toStdString();
    }
    EXPECT_EQ(readFile(path("channel/1.1/foreign/file")), "x");
}
