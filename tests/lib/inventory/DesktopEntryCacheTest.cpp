/*
 * Checks a cache of parsed desktop entries at three levels: single files, the walk of a whole
 * folder, and walks stored on disk for the next run. The first tests change files between
 * questions and expect the answer to follow, with a clock set an hour ahead or with the default
 * one. The StoredWalks tests save a walk, alter the stored copy and start a new cache over it, so
 * the names that come back tell whether the store or the files were used. They then spoil the
 * store or its folder and expect the files to be read instead.
 */
#include "inventory/DesktopEntryCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class DesktopEntries : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    void write(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }

    // Sets the file's modification time back to what it was.
    static void setModified(const QString& file, const struct stat& status)
    {
        // utimensat wants the access time before the modification time. The change time cannot be
        // set this way; the call itself moves it on.
        const timespec times[2] = { status.st_atim, status.st_mtim };
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }

    QString nameIn(DesktopEntryCache& cache, const QString& name) const
    {
        // The error text is returned like a name, so the row for a removed file needs no check of
        // its own.
        const Result<QMap<QString, QString>> entry = cache.parse(path(name));
        return entry.ok ? entry.value.value("Name") : "error: " + entry.error;
    }

    // The folder's walk as "file name=Name", in the order it is given.
    QStringList walked(DesktopEntryCache& cache) const
    {
        QStringList names;
        const DesktopEntryCache::FolderEntries entries = cache.folder(dir.path());
        // Only the file name is kept, as the temporary folder has another path in every run. An
        // entry that failed to parse would still show up, as "error".
        for (const DesktopEntryCache::FolderEntry& listed : *entries)
            names << QFileInfo(listed.path).fileName() + "=" + (listed.entry.ok ? listed.entry.value.value("Name") : "error");
        return names;
    }

    QTemporaryDir dir;
};

// Every file counts as settled: the cache keeps all it reads.
qint64 farFuture() { return QDateTime::currentMSecsSinceEpoch() * 1000000 + 3600LL * 1000000000; }

TEST_F(DesktopEntries, KeptEntriesFollowEveryChangeOfTheFile)
{
    DesktopEntryCache cache(&farFuture);
    write("a.desktop", "Name=first\n");
    write("other.desktop", "Name=other\n");
    const struct {
        const char* change;
        std::function<void()> apply;
        QString expected;
    } rows[] = {
        { "unchanged", [] {}, "first" },
        { "rewritten in place, longer", [&] { write("a.desktop", "Name=second one\n"); }, "second one" },
        { "replaced by a rename, same size",
            [&] {
                write("new.desktop", "Name=third_one\n");
                ASSERT_TRUE(QFile::remove(path("a.desktop")));
                ASSERT_TRUE(QFile::rename(path("new.desktop"), path("a.desktop")));
            },
            "third_one" },
        { "made a link to another file",
            [&] {
                ASSERT_TRUE(QFile::remove(path("a.desktop")));
                ASSERT_TRUE(QFile::link(path("other.desktop"), path("a.desktop")));
            },
            "other" },
        { "removed", [&] { ASSERT_TRUE(QFile::remove(path("a.desktop"))); }, "error: Cannot open " + path("a.desktop") },
        { "written again", [&] { write("a.desktop", "Name=back\n"); }, "back" },
    };
    for (const auto& row : rows) {
        // Each row starts from the files the row before left behind. The link has to be gone
        // before the last row writes a.desktop, or other.desktop behind it would be rewritten
        // instead.
        row.apply();
        EXPECT_EQ(nameIn(cache, "a.desktop"), row.expected) << row.change;
        EXPECT_EQ(nameIn(cache, "a.desktop"), row.expected) << row.change << ", asked again";
    }
}

TEST_F(DesktopEntries, ARewriteWithinOneClockTickIsSeen)
{
    // Same size, same modification time: only the time of the change may
    // differ, and within the file system's clock tick not even that.
    DesktopEntryCache cache;
    write("a.desktop", "Name=before\n");
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(path("a.desktop")).constData(), &status), 0);
    EXPECT_EQ(nameIn(cache, "a.desktop"), "before");

    // The new text has the same 12 bytes as the old one, line end included, so the size cannot
    // show the rewrite.
    write("a.desktop", "Name=after!\n");
    setModified(path("a.desktop"), status);
    EXPECT_EQ(nameIn(cache, "a.desktop"), "after!");
}

TEST_F(DesktopEntries, AKeptFolderWalkFollowsEveryChangeOfItsFiles)
{
    DesktopEntryCache cache(&farFuture);
    write("a.desktop", "Name=a\n");
    write("b.desktop", "Name=b\n");
    // Has valid content but another file ending, so it must not appear in any row.
    write("notes.txt", "Name=t\n");
    const struct {
        const char* change;
        std::function<void()> apply;
        // The order ignores case: C.desktop is expected between b.desktop and d.desktop, where
        // plain byte order would put it first.
        QStringList expected;
    } rows[] = {
        { "unchanged", [] {}, { "a.desktop=a", "b.desktop=b" } },
        { "one rewritten in place", [&] { write("b.desktop", "Name=b, longer\n"); }, { "a.desktop=a", "b.desktop=b, longer" } },
        { "one added", [&] { write("C.desktop", "Name=c\n"); }, { "a.desktop=a", "b.desktop=b, longer", "C.desktop=c" } },
        { "one renamed, the file itself unchanged", [&] { ASSERT_TRUE(QFile::rename(path("a.desktop"), path("d.desktop"))); },
            { "b.desktop=b, longer", "C.desktop=c", "d.desktop=a" } },
        { "one removed", [&] { ASSERT_TRUE(QFile::remove(path("C.desktop"))); }, { "b.desktop=b, longer", "d.desktop=a" } },
        { "a link to one added", [&] { ASSERT_TRUE(QFile::link(path("b.desktop"), path("e.desktop"))); },
            { "b.desktop=b, longer", "d.desktop=a", "e.desktop=b, longer" } },
        { "the linked file replaced",
            [&] {
                // Written under a name the walk ignores, then moved into place. The link e.desktop
                // is not touched, yet its entry must change as well, since it reads through to
                // b.desktop. Once b.desktop is removed in the next row, the broken link drops out
                // of the list rather than being listed as an error.
                write("new.txt", "Name=f\n");
                // QFile::rename does not replace an existing file, so the old one has to go first.
                ASSERT_TRUE(QFile::remove(path("b.desktop")));
                ASSERT_TRUE(QFile::rename(path("new.txt"), path("b.desktop")));
            },
            { "b.desktop=f", "d.desktop=a", "e.desktop=f" } },
        { "the link broken", [&] { ASSERT_TRUE(QFile::remove(path("b.desktop"))); }, { "d.desktop=a" } },
        { "other files and hidden entries added",
            [&] {
                // Three things that change the folder but not the result: another file ending, a
                // hidden file, and a folder whose name ends like a desktop entry.
                write("more.txt", "Name=m\n");
                write(".hidden.desktop", "Name=h\n");
                ASSERT_TRUE(QDir(dir.path()).mkdir("folder.desktop"));
            },
            { "d.desktop=a" } },
    };
    for (const auto& row : rows) {
        // The rows add up, so each expected list describes the folder after all changes so far.
        row.apply();
        EXPECT_EQ(walked(cache), row.expected) << row.change;
        EXPECT_EQ(walked(cache), row.expected) << row.change << ", walked again";
    }
}

TEST_F(DesktopEntries, AFolderWithAFileRewrittenWithinOneClockTickIsWalkedAgain)
{
    // Without the clock set ahead, the cache has to judge for itself whether a file so freshly
    // written may be kept. The folder's own list of names does not change here, so only the file
    // can give the rewrite away.
    DesktopEntryCache cache;
    write("a.desktop", "Name=before\n");
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(path("a.desktop")).constData(), &status), 0);
    EXPECT_EQ(walked(cache), QStringList { "a.desktop=before" });

    write("a.desktop", "Name=after!\n");
    setModified(path("a.desktop"), status);
    EXPECT_EQ(walked(cache), QStringList { "a.desktop=after!" });
}

TEST_F(DesktopEntries, AMissingFolderWalksEmpty)
{
    DesktopEntryCache cache(&farFuture);
    // The result is dereferenced without a check: a missing folder must give an empty list, not a
    // null one.
    EXPECT_TRUE(cache.folder(path("missing"))->empty());
}

// Walks kept between runs: each run is a cache of its own over the same
// stored file. A stored walk whose value for "Name" was changed to a lie of
// the same length shows which walk a run took: the lie where the stored one
// is trusted, the file's own text where the file is read.
class StoredWalks : public DesktopEntries {
protected:
    // The store lives outside the walked folder, so saving it cannot change what is walked. The
    // tests do not create the "cache" folder; saving has to.
    QString storePath() const { return storeDir.filePath("cache/desktop-entries"); }

    QStringList walkedInANewRun() const
    {
        DesktopEntryCache cache(&farFuture, DesktopKeys(), storePath());
        const QStringList names = walked(cache);
        // Saving comes after the walk, so the store holds what this run found. A second call of
        // this function therefore also tests what the first one wrote.
        cache.saveWalks();
        return names;
    }

    // A run over the files as they are, then the stored walk made to lie.
    void storeLyingWalk() const
    {
        walkedInANewRun();
        QFile store(storePath());
        // ReadWrite does not truncate, and writing into the same file keeps its owner and
        // permissions, so the store is still accepted apart from the changed names.
        ASSERT_TRUE(store.open(QIODevice::ReadWrite));
        QByteArray bytes = store.readAll();
        // Guards the tests themselves: if the name were not stored as plain text, the replacement
        // would do nothing and the lie would never be seen.
        ASSERT_TRUE(bytes.contains("from disk"));
        bytes.replace("from disk", "the store");
        // Reading has left the position at the end; without going back, the changed copy would be
        // appended.
        ASSERT_TRUE(store.seek(0));
        ASSERT_EQ(store.write(bytes), bytes.size());
    }

    QTemporaryDir storeDir;
};

TEST_F(StoredWalks, AFileThatChangedIsReadAgainEvenWithItsSizeAndModificationSecond)
{
    const struct {
        const char* change;
        // Rewrites a.desktop to "Name=changed!!" of the same size, and sets its
        // modification time back as far as the row says.
        std::function<void(const struct stat& before)> apply;
        // The entry of b.desktop stays "the store" in every row, which shows that one changed file
        // does not make the run read the others again.
        QStringList expected;
    } rows[] = {
        { "unchanged", [](const struct stat&) {}, { "a.desktop=the store", "b.desktop=the store" } },
        { "rewritten in place, the same second, other nanoseconds",
            [&](const struct stat& before) {
                // "changed!!" has nine characters like "from disk", so the file keeps its 15
                // bytes.
                write("a.desktop", "Name=changed!!\n");
                struct stat other = before;
                // Moves the time by one nanosecond and stays within the second: 999999999 wraps
                // round to 0 instead of carrying over.
                other.st_mtim.tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
                setModified(path("a.desktop"), other);
            },
            { "a.desktop=changed!!", "b.desktop=the store" } },
        { "rewritten in place, its modification time set back exactly",
            [&](const struct stat& before) {
                write("a.desktop", "Name=changed!!\n");
                // Size and modification time now equal the stored file's, so the change time is
                // what is left to tell them apart.
                setModified(path("a.desktop"), before);
            },
            { "a.desktop=changed!!", "b.desktop=the store" } },
        { "replaced by a rename, its modification time set back exactly",
            [&](const struct stat& before) {
                write("new.txt", "Name=changed!!\n");
                setModified(path("new.txt"), before);
                // The system's rename replaces the target in one step, unlike QFile::rename, which
                // refuses an existing one. The new file then also has an inode number of its own.
                ASSERT_EQ(::rename(QFile::encodeName(path("new.txt")).constData(), QFile::encodeName(path("a.desktop")).constData()), 0);
            },
            { "a.desktop=changed!!", "b.desktop=the store" } },
    };
    for (const auto& row : rows) {
        // Both files get their first text back, so the next store again contains "from disk" to be
        // changed.
        write("a.desktop", "Name=from disk\n");
        write("b.desktop", "Name=from disk\n");
        storeLyingWalk();
        struct stat before { };
        // Taken after the store was made and before the row's change, so it holds the times the
        // row has to imitate.
        ASSERT_EQ(::stat(QFile::encodeName(path("a.desktop")).constData(), &before), 0);
        row.apply(before);
        EXPECT_EQ(walkedInANewRun(), row.expected) << row.change;
    }
}

TEST_F(StoredWalks, ARemovedFileDropsOut)
{
    write("a.desktop", "Name=from disk\n");
    write("b.desktop", "Name=from disk\n");
    storeLyingWalk();
    ASSERT_TRUE(QFile::remove(path("b.desktop")));
    EXPECT_EQ(walkedInANewRun(), QStringList { "a.desktop=the store" });
    // This run reads the store the run before saved. The lie is still there, so the unchanged
    // entry was carried over, and b.desktop is no longer part of it.
    EXPECT_EQ(walkedInANewRun(), QStringList { "a.desktop=the store" }) << "the next run";
}

TEST_F(StoredWalks, AStoredFileNotToTrustIsIgnoredAndWrittenAnew)
{
    const auto replaceWith = [this](const std::function<QByteArray(const QByteArray&)>& edit) {
        // The edit is captured by copy: the parameter is a reference to a temporary that is gone
        // by the time the row is applied.
        return [this, edit] {
            QFile store(storePath());
            ASSERT_TRUE(store.open(QIODevice::ReadOnly));
            const QByteArray bytes = edit(store.readAll());
            store.close();
            // Truncating keeps the file itself with its owner and permissions, so only the content
            // differs from a store that would be accepted.
            ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(store.write(bytes), bytes.size());
        };
    };
    const struct {
        const char* spoilt;
        std::function<void()> apply;
        // False where the folder takes no file of the program's.
        bool writtenAnew;
    } rows[] = {
        { "cut short", replaceWith([](const QByteArray& bytes) { return bytes.left(bytes.size() - 3); }), true },
        { "a byte more at the end", replaceWith([](const QByteArray& bytes) { return bytes + 'x'; }), true },
        { "of another format",
            replaceWith([](QByteArray bytes) { return bytes.replace("desktop entry walks\n\x01", "desktop entry walks\n\x02"); }), true },
        { "empty", replaceWith([](const QByteArray&) { return QByteArray(); }), true },
        { "readable by others",
            [this] {
                ASSERT_TRUE(QFile::setPermissions(storePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
            },
            true },
        { "a link to a stored file",
            [this] {
                // The content behind the link is left as it was; being a link is reason enough not
                // to use it.
                ASSERT_TRUE(QFile::rename(storePath(), storeDir.filePath("elsewhere")));
                ASSERT_TRUE(QFile::link(storeDir.filePath("elsewhere"), storePath()));
            },
            true },
        { "another user's", [this] { ASSERT_EQ(::chown(QFile::encodeName(storePath()).constData(), 4242, 4242), 0); }, true },
        { "in a folder others can write to",
            [this] { ASSERT_TRUE(QFile::setPermissions(storeDir.filePath("cache"), QFileDevice::Permissions(0x7777))); }, false },
    };
    for (const auto& row : rows) {
        if (std::string(row.spoilt) == "another user's" && ::geteuid() != 0)
            continue; // Giving a file away needs the superuser.
        write("a.desktop", "Name=from disk\n");
        storeLyingWalk();
        row.apply();
        // The desktop file itself has not changed, so "the store" would appear here only if the
        // spoilt file had been used.
        EXPECT_EQ(walkedInANewRun(), QStringList { "a.desktop=from disk" }) << row.spoilt;
        const QFileInfo store(storePath());
        if (row.writtenAnew) {
            // isFile follows links and would also be true for a link to a file, so isSymLink is
            // asked as well.
            EXPECT_TRUE(store.isFile() && !store.isSymLink() && store.ownerId() == ::geteuid()) << row.spoilt;
            // In Qt's permission flags the last two hex digits stand for the group and for others;
            // both must have no rights at all.
            EXPECT_EQ(int(store.permissions() & 0x0077), 0) << row.spoilt;
            // Reads back the store just written, which must hold the file's text and not the lie
            // of the spoilt one.
            EXPECT_EQ(walkedInANewRun(), QStringList { "a.desktop=from disk" }) << row.spoilt << ", the next run";
        }
        // Takes back the permissions of the last row. In a folder open to others nothing would be
        // stored, and storeLyingWalk would fail in a row added after it.
        ASSERT_TRUE(
            QFile::setPermissions(storeDir.filePath("cache"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
}

} // namespace
