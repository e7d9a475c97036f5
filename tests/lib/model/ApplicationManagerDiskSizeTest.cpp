/*
 * Checks the total size of the older builds in managed channels, measured on real files in a
 * temporary folder. The fixture makes feed items whose install folders lie there and joins them
 * into channel entries, the first build being the current one. The entries go to the size
 * calculation, either directly in the calling thread or on a worker, and the tests compare the
 * total and the number of change signals. The current build, links to it and detected tools must
 * add nothing.
 */
#include "model/ApplicationManagerDiskSize.h"

#include "foundation/FileUtils.h"
#include "foundation/WorkerThread.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper but not the test that called it.
void writeFile(const QString& path, int size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
}

// What find(1) counts: the regular files below the folders, links not followed.
qint64 regularFileBytes(const QStringList& folders)
{
    QProcess find;
    // The doubled backslash hands find the two characters \n, which its -printf turns into a line
    // break, so the output holds one size per line.
    find.start("find", folders + QStringList { "-type", "f", "-printf", "%s\\n" });
    EXPECT_TRUE(find.waitForFinished(30000));
    qint64 total = 0;
    for (const QByteArray& line : find.readAllStandardOutput().split('\n')) {
        // The output ends with a line break, so the split leaves an empty last piece.
        if (!line.isEmpty())
            total += line.toLongLong();
    }
    return total;
}

class DiskSizeTest : public ::testing::Test {
protected:
    QString channelDir(const QString& channel) const { return dir.filePath("root/apps/T/" + channel); }

    LocalFeedItem build(const QString& channel, const QString& build, const QString& installDir = QString()) const
    {
        // A given install folder replaces the usual one below the channel, which lets a test reach
        // a build through a link.
        const QString path = installDir.isEmpty() ? channelDir(channel) + "/" + build : installDir;
        return LocalFeedItem::localApplication(
            QJsonObject { { "id", "T" }, { "build", build }, { "version", build } }, path, path, channel);
    }

    // A channel whose current build is the first of builds.
    ApplicationManagerModelLocalEntry channel(const QList<LocalFeedItem>& builds)
    {
        // The list must hold at least one build, as first() has nothing to return for an empty
        // one.
        ApplicationManagerModelLocalEntry entry(builds.first());
        for (int i = 1; i < builds.size(); ++i)
            entry.includeLocalItem(builds[i]);
        entry.setRootFeedItem(*histories.getHistory(entry.getChannel()));
        return entry;
    }

    // Declared first and so destroyed last: the folder outlives the members that work on files in
    // it.
    QTemporaryDir dir;
    LocalApplicationsHistoryHolder histories;
    ApplicationManagerDiskSize diskSize;
};

} // namespace

TEST_F(DiskSizeTest, CountsRegularFilesOfOlderBuildsOnce)
{
    // Build 3.0 is the current one, so its 50000 bytes must stay out of the total, although a file
    // link inside 1.0 and the folder link "latest" both lead to them.
    writeFile(channelDir("ch-0") + "/3.0/lib/big.jar", 50000);
    writeFile(channelDir("ch-0") + "/2.0/lib/a.jar", 1234);
    writeFile(channelDir("ch-0") + "/2.0/bin/tool.sh", 77);
    writeFile(channelDir("ch-0") + "/2.0/.feed", 10);
    writeFile(channelDir("ch-0") + "/1.0/lib/b.jar", 4321);
    ASSERT_TRUE(QFile::link(channelDir("ch-0") + "/3.0/lib/big.jar", channelDir("ch-0") + "/1.0/lib/big.jar"));
    ASSERT_TRUE(QFile::link(channelDir("ch-0") + "/3.0", channelDir("ch-0") + "/latest"));
    // A detected tool's older builds are never looked at.
    writeFile(dir.filePath("found/old/lib/c.jar"), 999);

    const qint64 expected = regularFileBytes({ channelDir("ch-0") + "/2.0", channelDir("ch-0") + "/1.0" });
    // 1234 + 77 + 10 + 4321 makes 5642. Comparing find's count with the bytes written proves the
    // yardstick before it is used on the calculation.
    ASSERT_EQ(expected, 1234 + 77 + 10 + 4321);

    ApplicationManagerModelLocalEntry detected(LocalFeedItem::detectedApplication(
        QJsonObject { { "id", "T" }, { "build", "9" } }, dir.filePath("found/new"), "LOCAL9", std::nullopt));
    detected.includeLocalItem(LocalFeedItem::detectedApplication(
        QJsonObject { { "id", "T" }, { "build", "8" } }, dir.filePath("found/old"), "LOCAL9", std::nullopt));
    const QList<ApplicationManagerModelLocalEntry> entries {
        channel({ build("ch-0", "3.0"), build("ch-0", "2.0"), build("ch-0", "1.0"),
            // The current build again, reached through a link.
            build("ch-0", "3.0-link", channelDir("ch-0") + "/latest") }),
        channel({ build("ch-1", "5.0") }),
        detected,
    };
    // Including the older builds and the linked one must not have changed which build is current,
    // or the expected total would be about other folders.
    ASSERT_EQ(entries.first().getLocalItem().getBuild(), "3.0");

    QSignalSpy recalculated(&diskSize, &ApplicationManagerDiskSize::diskSizeRecalculated);
    diskSize.recalculateSizeNow(entries);
    EXPECT_EQ(diskSize.getSize(), expected);
    EXPECT_EQ(diskSize.getFormattedSize(), humanFileSize(expected, 1));
    EXPECT_EQ(recalculated.count(), 1);

    // Unchanged: no signal. Measured once: a file added later is not seen.
    writeFile(channelDir("ch-0") + "/2.0/lib/late.jar", 500);
    diskSize.recalculateSizeNow(entries);
    EXPECT_EQ(diskSize.getSize(), expected);
    EXPECT_EQ(recalculated.count(), 1);

    // A build removed from disk leaves the total.
    ASSERT_TRUE(QDir(channelDir("ch-0") + "/1.0").removeRecursively());
    diskSize.recalculateSizeNow(entries);
    // 5642 less the 4321 bytes of build 1.0 leaves 1321. The 500 bytes of late.jar are still
    // missing, so the size kept for 2.0 was used again.
    EXPECT_EQ(diskSize.getSize(), 1234 + 77 + 10);
    EXPECT_EQ(recalculated.count(), 2);

    // No entries: back to zero, announced once.
    diskSize.recalculateSizeNow({});
    // The total is already zero at this second call, so the signal count goes from 2 to 3 and not
    // to 4.
    diskSize.recalculateSizeNow({});
    EXPECT_EQ(diskSize.getSize(), 0);
    EXPECT_EQ(recalculated.count(), 3);
}

TEST_F(DiskSizeTest, RecalculatesOnAWorkerAndSignals)
{
    writeFile(channelDir("ch-0") + "/2.0/a", 100);
    writeFile(channelDir("ch-0") + "/1.0/b", 23);
    const QList<ApplicationManagerModelLocalEntry> entries { channel({ build("ch-0", "2.0"), build("ch-0", "1.0") }) };

    QSignalSpy recalculated(&diskSize, &ApplicationManagerDiskSize::diskSizeRecalculated);
    diskSize.recalculateSize(entries);
    // The spy records on the worker: read it once the worker has ended.
    ASSERT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }));
    EXPECT_EQ(recalculated.count(), 1);
    // Build 2.0 is current, so its 100 bytes do not count and the 23 bytes of 1.0 remain.
    EXPECT_EQ(diskSize.getSize(), 23);
}

TEST_F(DiskSizeTest, BuildWithoutAnInstallDirectoryCountsNothing)
{
    // An empty path must not be taken for the current directory.
    writeFile(QDir::current().filePath("disk-size-probe.bin"), 1000);
    writeFile(channelDir("ch-0") + "/2.0/a", 100);
    const QList<ApplicationManagerModelLocalEntry> entries { channel({ build("ch-0", "2.0"),
        LocalFeedItem::localApplication(QJsonObject { { "id", "T" }, { "build", "1.0" } }, QString(), QString(), "ch-0") }) };
    // Makes sure the build without a folder really is part of the entry; otherwise a total of zero
    // would prove nothing.
    ASSERT_EQ(entries.first().getInstalledItems().size(), 2);

    diskSize.recalculateSizeNow(entries);
    // Removed by hand because the current directory lies outside the fixture's temporary folder,
    // which cleans up after itself.
    QFile::remove(QDir::current().filePath("disk-size-probe.bin"));
    EXPECT_EQ(diskSize.getSize(), 0);
}
