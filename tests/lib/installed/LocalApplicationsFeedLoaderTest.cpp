/*
 * Checks how installed builds are found from the .feed marker files in a tree of
 * apps/type/channel/build folders. The fixture builds such a tree in a temporary folder, and the
 * tests either scan it whole or load and refresh a single build folder. Markers that must be
 * skipped carry a build of their own, or none, so a wrong hit shows up by name in the compared
 * set.
 */
#include "installed/LocalApplicationsFeedLoader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

namespace {

QByteArray markerJson(const QString& id, const QString& build)
{
    return QJsonDocument(QJsonObject { { "id", id }, { "version", build }, { "build", build },
                             { "package", QJsonObject { { "type", "tar.gz" } } } })
        .toJson();
}

class InstallTree : public ::testing::Test {
protected:
    QString buildDir(const QString& type, const QString& channel, const QString& build)
    {
        const QString path = root.filePath(QStringLiteral("apps/%1/%2/%3").arg(type, channel, build));
        QDir().mkpath(path);
        return path;
    }

    void writeMarker(const QString& dir, const QByteArray& bytes)
    {
        QFile file(dir + QStringLiteral("/.feed"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A failed scan is reported here but still gives a set, so callers can compare without
    // checking again. Being a set, it hides order and would merge two items of the same channel
    // and build.
    QSet<QString> scannedBuilds()
    {
        const Result<QList<LocalFeedItem>> items = LocalApplicationsFeedLoader(root.path()).start();
        EXPECT_TRUE(items.ok);
        QSet<QString> builds;
        for (const LocalFeedItem& item : items.value)
            builds.insert(item.getChannelId() + QLatin1Char('/') + item.getBuild());
        return builds;
    }

    QTemporaryDir root;
};

} // namespace

TEST_F(InstallTree, ScanTakesOnlyValidMarkersThreeLevelsDown)
{
    writeMarker(buildDir("T", "ch-0", "1.0"), markerJson("T", "1.0"));
    // The marker holds no channel, so the expected "any-name" can only come from the folder.
    writeMarker(buildDir("T", "any-name", "1.0"), markerJson("T", "1.0"));
    // From here to the 6.6 marker the content is valid and only the folder rules it out: the name
    // "latest" or a leading dot on any of the three levels.
    writeMarker(buildDir("T", "ch-0", "latest"), markerJson("T", "9.9"));
    writeMarker(buildDir("T", "ch-0", ".hidden"), markerJson("T", "8.8"));
    writeMarker(buildDir(".T", "ch-0", "1.0"), markerJson("T", "7.7"));
    writeMarker(buildDir("T", ".ch", "1.0"), markerJson("T", "6.6"));
    writeMarker(buildDir("T", "ch-1", "array"), QByteArrayLiteral("[1, 2]"));
    writeMarker(buildDir("T", "ch-1", "broken"), QByteArrayLiteral("{"));
    writeMarker(buildDir("T", "ch-1", "no-id"), QByteArrayLiteral("{\"version\": \"1\", \"package\": {\"type\": \"zip\"}}"));
    // Text after the JSON object, starting with a zero byte, does not spoil the marker. The item
    // is expected as ch-1/2.0: the build comes from the marker, not from the folder name "junk".
    writeMarker(buildDir("T", "ch-1", "junk"), markerJson("T", "2.0") + QByteArray(1, '\0') + QByteArrayLiteral("}}garbage"));
    // Here .feed is itself a folder; the next line puts a plain file where a build folder would
    // be.
    QDir().mkpath(buildDir("T", "ch-1", "dir-marker") + QStringLiteral("/.feed"));
    QFile(root.filePath(QStringLiteral("apps/T/ch-0/latest-file"))).open(QIODevice::WriteOnly);

    EXPECT_EQ(scannedBuilds(), (QSet<QString> { "ch-0/1.0", "any-name/1.0", "ch-1/2.0" }));
}

TEST_F(InstallTree, MarkerSizeLimit)
{
    const QByteArray json = markerJson("T", "1.0");
    const qint64 limit = LocalApplicationsFeedLoader::MAX_MARKER_SIZE;
    const QString atLimit = buildDir("T", "ch-0", "at-limit");
    // Trailing spaces leave the JSON valid, so only the size decides. This file is exactly as long
    // as the limit and the one below is one byte longer.
    writeMarker(atLimit, json + QByteArray(limit - json.size(), ' '));
    const QString overLimit = buildDir("T", "ch-1", "over-limit");
    writeMarker(overLimit, json + QByteArray(limit - json.size() + 1, ' '));

    const LocalApplicationsFeedLoader loader(root.path());
    EXPECT_TRUE(loader.loadFeedItem(QStringLiteral("ch-0"), atLimit).present);
    EXPECT_FALSE(loader.loadFeedItem(QStringLiteral("ch-1"), overLimit).present);
}

TEST_F(InstallTree, NoAppsFolderAndSingleBuildRefresh)
{
    // The apps folder does not exist yet, and the scan must still succeed with no items.
    EXPECT_TRUE(scannedBuilds().isEmpty());

    const QString dir = buildDir("T", "ch-0", "1.0");
    const LocalChannel channel(false, root.filePath(QStringLiteral("apps/T/ch-0")), QStringLiteral("T"), QStringLiteral("ch-0"));
    const LocalApplicationsFeedLoader loader(root.path());
    // The build folder exists but has no marker, which is an error for a single refresh, while a
    // scan just passes over it.
    EXPECT_EQ(loader.refreshItem(channel, dir, RemoteFeedItem()).error, "Failed to detect installed item");
    writeMarker(dir, markerJson("T", "1.0"));
    const Result<LocalFeedItem> item = loader.refreshItem(channel, dir, RemoteFeedItem());
    ASSERT_TRUE(item.ok);
    EXPECT_EQ(item.value.getChannel(), channel);
    // The two paths differ where the temporary folder is reached through a link, so the expected
    // one is made canonical first.
    EXPECT_EQ(item.value.getChannel().getChannelDirectory(), QDir(channel.getChannelDirectory()).canonicalPath());
}
