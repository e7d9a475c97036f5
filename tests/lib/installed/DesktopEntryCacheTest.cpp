/*
 * Checks that a cache of parsed desktop entries gives the current answer after its file has
 * changed. The fixture writes files into a temporary folder and asks the cache for the Name value
 * by path, so each expectation compares one string. One test gives the cache a clock set an hour
 * ahead; the other leaves the default clock and makes a change that neither size nor modification
 * time shows.
 */
#include "installed/DesktopEntryCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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
        // utimensat takes the access time first and the modification time second. It cannot set
        // the change time, which moves on with this very call.
        const timespec times[2] = { status.st_atim, status.st_mtim };
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }

    QString nameIn(DesktopEntryCache& cache, const QString& name) const
    {
        // A failure becomes text too, so the row for a removed file can expect it like a name.
        const Result<QMap<QString, QString>> entry = cache.parse(path(name));
        return entry.ok ? entry.value.value("Name") : "error: " + entry.error;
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
        // The rows build on each other, so their order matters: the link must be removed before
        // a.desktop is written again, or the write would go through it into other.desktop.
        row.apply();
        EXPECT_EQ(nameIn(cache, "a.desktop"), row.expected) << row.change;
        // Nothing changes between the two questions, so an answer that was kept must match the one
        // just read.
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

    // Both texts are 12 bytes with the line end, so the size gives nothing away.
    write("a.desktop", "Name=after!\n");
    setModified(path("a.desktop"), status);
    EXPECT_EQ(nameIn(cache, "a.desktop"), "after!");
}

} // namespace
