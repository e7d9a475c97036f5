/*
 * A kept marker must never hide a change of the file it was read from. The first test scans an
 * install tree over and over with one cache while the marker is rewritten, replaced, linked and
 * removed, and compares the builds found. The second calls the cache directly with a fixed clock
 * and a counting reader, to pin down when a parsed object is kept at all. In both, the file's
 * identity decides whether the kept object may still be used.
 */
#include "inventory/FeedMarkerCache.h"
#include "inventory/LocalApplicationsFeedLoader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Every marker counts as settled: the cache keeps all it reads.
qint64 farFuture() { return QDateTime::currentMSecsSinceEpoch() * 1000000 + 3600LL * 1000000000; }

// The build is also the version, so builds of equal length give markers of equal size; the "same
// size" rows depend on that.
QByteArray markerJson(const QString& build)
{
    return QJsonDocument(
        QJsonObject { { "id", "T" }, { "version", build }, { "build", build }, { "package", QJsonObject { { "type", "tar.gz" } } } })
        .toJson();
}

class KeptMarkers : public ::testing::Test {
protected:
    QString buildDir(const QString& channel, const QString& build) const
    {
        const QString path = root.filePath(QStringLiteral("apps/T/%1/%2").arg(channel, build));
        QDir().mkpath(path);
        return path;
    }

    // Truncating rewrites the same file and keeps its inode, so a change made this way differs
    // from the replacement by a rename.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The scan's builds as "channel folder=build in the marker".
    QSet<QString> scanned(FeedMarkerCache& cache) const
    {
        // The loader is new for each scan, so what is carried from one scan to the next sits in
        // the cache passed in.
        const Result<QList<LocalFeedItem>> items = LocalApplicationsFeedLoader(root.path(), cache).start();
        EXPECT_TRUE(items.ok);
        QSet<QString> builds;
        // The folder name and the marker's build are shown side by side because they can part:
        // once a's marker links to b's, the result is "a=3.0".
        for (const LocalFeedItem& item : items.value)
            builds.insert(QDir(item.getInstallDir()).dirName() + QLatin1Char('=') + item.getBuild());
        return builds;
    }

    QTemporaryDir root;
};

TEST_F(KeptMarkers, AScanFollowsEveryChangeOfAKeptMarker)
{
    // One cache lives through all the rows, and each row starts from the files the one before it
    // left, so their order matters.
    FeedMarkerCache cache(&farFuture);
    const QString a = buildDir("ch", "a") + QStringLiteral("/.feed");
    const QString b = buildDir("ch", "b") + QStringLiteral("/.feed");
    write(a, markerJson("1.0"));
    const struct {
        const char* change;
        std::function<void()> apply;
        QSet<QString> expected;
    } rows[] = {
        { "unchanged", [] {}, { "a=1.0" } },
        { "rewritten in place, same size", [&] { write(a, markerJson("1.1")); }, { "a=1.1" } },
        { "rewritten in place, longer", [&] { write(a, markerJson("1.1.5")); }, { "a=1.1.5" } },
        { "replaced by a rename, same size",
            [&] {
                // QFile::rename() does not overwrite an existing file, hence the new file is
                // written beside the old one, which is removed first. "2.0.0" is as long as the
                // "1.1.5" it replaces.
                write(a + QStringLiteral(".new"), markerJson("2.0.0"));
                ASSERT_TRUE(QFile::remove(a));
                ASSERT_TRUE(QFile::rename(a + QStringLiteral(".new"), a));
            },
            { "a=2.0.0" } },
        { "another build's marker added", [&] { write(b, markerJson("3.0")); }, { "a=2.0.0", "b=3.0" } },
        { "rewritten, same size, modification time set back",
            [&] {
                // After the rewrite from "2.0.0" to "2.0.1" the size and inode are as before, and
                // the modification time is put back too. What still tells the change is the status
                // change time, which utimensat() can't set and itself moves forward.
                struct stat before { };
                ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &before), 0);
                write(a, markerJson("2.0.1"));
                const timespec times[2] = { before.st_atim, before.st_mtim };
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);
            },
            { "a=2.0.1", "b=3.0" } },
        { "made a link to the other build's marker",
            [&] {
                // From here on a's marker is read through the link, so rewriting b must change
                // both builds. Removing b leaves a with a link to nothing, and both builds drop
                // out until b is written again.
                ASSERT_TRUE(QFile::remove(a));
                ASSERT_TRUE(QFile::link(b, a));
            },
            { "a=3.0", "b=3.0" } },
        { "the linked marker rewritten", [&] { write(b, markerJson("3.1")); }, { "a=3.1", "b=3.1" } },
        { "removed", [&] { ASSERT_TRUE(QFile::remove(b)); }, {} },
        { "written again", [&] { write(b, markerJson("4.0")); }, { "a=4.0", "b=4.0" } },
    };
    for (const auto& row : rows) {
        row.apply();
        EXPECT_EQ(scanned(cache), row.expected) << row.change;
        // With the files untouched since the last scan, this one can be answered from the cache
        // and must give the same builds.
        EXPECT_EQ(scanned(cache), row.expected) << row.change << ", scanned again";
    }
}

TEST(FeedMarkerCache, KeepsOnlyObjectsOfSettledMarkersThatStayedTheSame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".feed"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content doesn't matter: the reader below makes up its objects, and only the file's
        // identity is taken from the disk.
        file.write("{}");
    }
    const std::optional<FileIdentity> identity = FileIdentity::ofPath(path);
    ASSERT_TRUE(identity.has_value());
    // One nanosecond in a single field is enough to make it another identity.
    FileIdentity other = *identity;
    other.changedNs += 1;
    // The margin counts from the later of the two times. A read exactly SETTLED_AFTER_NS after it
    // is still too early to be kept; one nanosecond more is enough.
    const qint64 markerTime = std::max(identity->modifiedNs, identity->changedNs);

    const struct {
        const char* name;
        qint64 readAt;
        bool readGivesObject;
        // The identities the caller gives on the first and the second ask.
        FileIdentity first;
        // When this differs from the first, the object kept under the first must not be handed
        // out.
        FileIdentity second;
        int expectedReads;
    } rows[] = {
        { "settled and unchanged", markerTime + FileIdentity::SETTLED_AFTER_NS + 1, true, *identity, *identity, 1 },
        { "read within the margin of its times", markerTime + FileIdentity::SETTLED_AFTER_NS, true, *identity, *identity, 2 },
        { "read before its times", markerTime - 1, true, *identity, *identity, 2 },
        { "gave no object", markerTime + FileIdentity::SETTLED_AFTER_NS + 1, false, *identity, *identity, 2 },
        { "another identity on the second ask", markerTime + FileIdentity::SETTLED_AFTER_NS + 1, true, *identity, other, 2 },
        // The status the caller read is not the file's status at reading.
        { "changed while read", markerTime + FileIdentity::SETTLED_AFTER_NS + 1, true, other, other, 2 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The clock stands still at the row's time, so both asks count as made at the same moment.
        FeedMarkerCache cache([&] { return row.readAt; });
        int reads = 0;
        // Each object carries the number of the read that made it, so the second answer shows
        // where it came from: 1 is the kept object, 2 a new read.
        const FeedMarkerCache::Reader read = [&]() -> std::optional<QJsonObject> {
            ++reads;
            if (!row.readGivesObject)
                return std::nullopt;
            return QJsonObject { { "read", reads } };
        };
        const std::optional<QJsonObject> once = cache.object(path, row.first, read);
        const std::optional<QJsonObject> twice = cache.object(path, row.second, read);
        EXPECT_EQ(reads, row.expectedReads);
        // A read that gave nothing is not kept: the second ask calls the reader again and again
        // gets no object.
        ASSERT_EQ(twice.has_value(), row.readGivesObject);
        if (twice.has_value()) {
            EXPECT_EQ(twice->value("read").toInt(), row.expectedReads);
        }
        EXPECT_EQ(once.has_value(), row.readGivesObject);
    }
}

} // namespace
