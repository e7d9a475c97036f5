/*
 * Checks that a staging tree creates, opens and dates entries below its root without passing
 * through a link. The first test runs a table of operations under both ways of resolving a path,
 * each time in a fresh sandbox with one link leading out of the root and one staying inside. It
 * compares success, the error code and what is left on disk. The second test passes one held
 * parent through a series of calls in changing folders, to show that the remembered folder does
 * not outlast its use.
 */
#include "packages/StagingTree.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Entries are made below the root only, never through a link, whether the
// kernel resolves a path in one call or the tree walks it component by
// component: a link in the way fails the call, even one that points inside.
TEST(StagingTree, MakesEntriesOnlyWhereNoLinkIsInTheWay)
{
    struct Row {
        const char* name;
        std::function<bool(const StagingTree&)> make;
        bool made;
    };
    // Reduces a returned descriptor to success or failure and closes it, so the many rows do not
    // leak descriptors. Zero is a valid descriptor, hence the comparison with >= 0.
    const auto closing = [](int fd) {
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    // In the sandbox made below, "out" is a link to a folder beside the root and "inner" is a link
    // to "in". So "out/file" would land outside, while "inner/file" would stay inside and must be
    // refused all the same. The text of a new link is not restricted: "../../anywhere" is accepted
    // because only the place of the link counts.
    const Row rows[] = {
        { "file with its folders", [&](const StagingTree& tree) { return closing(tree.createFile("a/b/file", 0644)); }, true },
        { "file in a folder there", [&](const StagingTree& tree) { return closing(tree.createFile("in/file", 0644)); }, true },
        { "folder with its folders", [](const StagingTree& tree) { return tree.makeFolder("a/b/c"); }, true },
        { "link", [](const StagingTree& tree) { return tree.makeLink("../../anywhere", "in/link"); }, true },
        { "folder opened", [&](const StagingTree& tree) { return closing(tree.openFolder("in")); }, true },
        { "file over a file", [&](const StagingTree& tree) { return closing(tree.createFile("in/kept", 0644)); }, false },
        { "file over a link", [&](const StagingTree& tree) { return closing(tree.createFile("out", 0644)); }, false },
        { "file through a link out", [&](const StagingTree& tree) { return closing(tree.createFile("out/file", 0644)); }, false },
        { "file through a link inside", [&](const StagingTree& tree) { return closing(tree.createFile("inner/file", 0644)); }, false },
        { "file two levels below a link", [&](const StagingTree& tree) { return closing(tree.createFile("out/a/file", 0644)); }, false },
        { "folder through a link", [](const StagingTree& tree) { return tree.makeFolder("out/sub"); }, false },
        { "link through a link", [](const StagingTree& tree) { return tree.makeLink("x", "out/link"); }, false },
        { "link opened as a folder", [&](const StagingTree& tree) { return closing(tree.openFolder("inner")); }, false },
        { "folder through a held parent",
            [](const StagingTree& tree) {
                StagingTree::HeldParent held;
                return tree.makeFolder("a/b/c", held);
            },
            true },
        { "folder through a link, held",
            [](const StagingTree& tree) {
                // A fresh holder remembers no folder yet, so this covers the first lookup of a
                // parent, which must refuse links just as the call without a holder does.
                StagingTree::HeldParent held;
                return tree.makeFolder("out/sub", held);
            },
            false },
        { "times through a link",
            [](const StagingTree& tree) {
                StagingTree::HeldParent held;
                const timespec times[2] { { 1, 0 }, { 1, 0 } };
                return tree.setTimes("out/sub", times, held);
            },
            false },
    };
    for (const StagingTree::Resolution resolution : { StagingTree::BENEATH_IN_ONE_CALL, StagingTree::COMPONENT_BY_COMPONENT }) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (resolution == StagingTree::BENEATH_IN_ONE_CALL ? ", in one call" : ", by components"));
            // A new sandbox for each row and resolution keeps entries made by one row from turning
            // into "already exists" failures in another.
            QTemporaryDir sandbox;
            ASSERT_TRUE(sandbox.isValid());
            const QString root = sandbox.filePath(QStringLiteral("root"));
            const QString outside = sandbox.filePath(QStringLiteral("outside"));
            ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/in")) && QDir().mkpath(outside));
            QFile kept(root + QStringLiteral("/in/kept"));
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
            kept.close();
            ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/out")));
            ASSERT_TRUE(QFile::link(QStringLiteral("in"), root + QStringLiteral("/inner")));

            const StagingTree tree(root, resolution);
            ASSERT_TRUE(tree.isValid());
            // Cleared so that a value left by the setup cannot satisfy the check below.
            errno = 0;
            EXPECT_EQ(row.make(tree), row.made);
            if (!row.made) {
                // These codes say that a link, a non-folder or an existing entry was in the way.
                // Another code, such as ENOENT, would mean that the call failed for an unrelated
                // reason and the row proved nothing.
                EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR || errno == EEXIST) << errno;
            }
            // Checked for successful rows too: whatever the call returned, nothing may appear
            // behind the link.
            EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
            // The row "file over a file" must not have truncated the existing file before failing.
            QFile reread(root + QStringLiteral("/in/kept"));
            EXPECT_TRUE(reread.open(QIODevice::ReadOnly) && reread.readAll() == "kept");
        }
    }
}

// One held parent serves entries in several folders: each lands in its own
// parent, and times set through it land on the entry named.
TEST(StagingTree, HeldParentFollowsEachEntrysFolder)
{
    QTemporaryDir sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const StagingTree tree(sandbox.path());
    ASSERT_TRUE(tree.isValid());
    StagingTree::HeldParent held;
    // The order makes the parent change from the root to "a", to "b", back to "a" and to the root
    // again. With "x" in both "a" and "b", a parent kept too long would show as a missing or
    // misplaced folder.
    for (const char* folder : { "top", "a/x", "a/y", "b/x", "a/z", "top2" })
        ASSERT_TRUE(tree.makeFolder(folder, held)) << folder;
    EXPECT_EQ(QDir(sandbox.filePath(QStringLiteral("a"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({ "x", "y", "z" }));
    EXPECT_EQ(QDir(sandbox.filePath(QStringLiteral("b"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({ "x" }));

    const timespec early[2] { { 1000, 0 }, { 2000, 0 } };
    const timespec late[2] { { 3000, 0 }, { 4000, 0 } };
    ASSERT_TRUE(tree.setTimes("a/x", early, held));
    // Switching from "a/x" to "b/x" keeps the last component the same. If the holder still pointed
    // at "a", this call would change "a/x" to 4000 instead of leaving it at 2000.
    ASSERT_TRUE(tree.setTimes("b/x", late, held));
    ASSERT_TRUE(tree.setTimes("a/y", late, held));
    const auto modified = [&](const char* path) {
        struct stat status { };
        // A failed lookup gives -1, which equals none of the expected times.
        return ::lstat(QFile::encodeName(sandbox.filePath(QString::fromLatin1(path))).constData(), &status) == 0 ? status.st_mtim.tv_sec
                                                                                                                 : -1;
    };
    EXPECT_EQ(modified("a/x"), 2000);
    EXPECT_EQ(modified("b/x"), 4000);
    EXPECT_EQ(modified("a/y"), 4000);
}
