/*
 * Folders of the form apps/type/channel/build become local items when they hold a valid ".feed"
 * marker, and these tests fix which ones do and what paths the items carry. Whole trees go through
 * start(), single builds through loadFeedItem() or refreshItem(). Each test first creates the
 * folders and markers in a temporary tree and only then runs the loader on it. The Mac cases also
 * override the platform while one build is loaded.
 */
#include "inventory/LocalApplicationsFeedLoader.h"

#include "support/MessageRecorder.h"
#include "support/ScopedPlatformOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

namespace {

// The build is used as the version too; a test that cares about the package type passes its own.
QByteArray markerJson(const QString& id, const QString& build, const QString& packageType = QStringLiteral("tar.gz"))
{
    return QJsonDocument(
        QJsonObject { { "id", id }, { "version", build }, { "build", build }, { "package", QJsonObject { { "type", packageType } } } })
        .toJson();
}

class InstallTree : public ::testing::Test {
protected:
    // Creates the folder without a marker, so a test can also load a build that has none.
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

    // The build is the marker's, not the folder's name: the folder "junk" below shows up as
    // "ch-1/2.0".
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
    writeMarker(buildDir("T", "any-name", "1.0"), markerJson("T", "1.0"));
    // A valid marker is not enough in a folder named "latest", nor below a hidden folder at any of
    // the three levels. Each of these markers has a build of its own, so an unexpected "9.9" or
    // "7.7" in the result names the folder that slipped through.
    writeMarker(buildDir("T", "ch-0", "latest"), markerJson("T", "9.9"));
    writeMarker(buildDir("T", "ch-0", ".hidden"), markerJson("T", "8.8"));
    writeMarker(buildDir(".T", "ch-0", "1.0"), markerJson("T", "7.7"));
    writeMarker(buildDir("T", ".ch", "1.0"), markerJson("T", "6.6"));
    // Well-formed JSON that is no object is refused, as are cut-off text and an object without an
    // id.
    writeMarker(buildDir("T", "ch-1", "array"), QByteArrayLiteral("[1, 2]"));
    writeMarker(buildDir("T", "ch-1", "broken"), QByteArrayLiteral("{"));
    writeMarker(buildDir("T", "ch-1", "no-id"), QByteArrayLiteral("{\"version\": \"1\", \"package\": {\"type\": \"zip\"}}"));
    // The marker ends at the first NUL byte, so the text behind it does not spoil the JSON before
    // it.
    writeMarker(buildDir("T", "ch-1", "junk"), markerJson("T", "2.0") + QByteArray(1, '\0') + QByteArrayLiteral("}}garbage"));
    // Here the marker's name belongs to a folder, and on the next line a plain file stands where a
    // build folder would; neither makes a build.
    QDir().mkpath(buildDir("T", "ch-1", "dir-marker") + QStringLiteral("/.feed"));
    QFile(root.filePath(QStringLiteral("apps/T/ch-0/latest-file"))).open(QIODevice::WriteOnly);

    EXPECT_EQ(scannedBuilds(), (QSet<QString> { "ch-0/1.0", "any-name/1.0", "ch-1/2.0" }));
}

TEST_F(InstallTree, MarkerSizeLimit)
{
    const QByteArray json = markerJson("T", "1.0");
    const qint64 limit = LocalApplicationsFeedLoader::MAX_MARKER_SIZE;
    const QString atLimit = buildDir("T", "ch-0", "at-limit");
    // Trailing spaces are legal in JSON, so both markers would parse and only the size sets them
    // apart: this one has exactly the limit, the other one byte more.
    writeMarker(atLimit, json + QByteArray(limit - json.size(), ' '));
    const QString overLimit = buildDir("T", "ch-1", "over-limit");
    writeMarker(overLimit, json + QByteArray(limit - json.size() + 1, ' '));

    const LocalApplicationsFeedLoader loader(root.path());
    EXPECT_TRUE(loader.loadFeedItem(QStringLiteral("ch-0"), atLimit).has_value());
    EXPECT_FALSE(loader.loadFeedItem(QStringLiteral("ch-1"), overLimit).has_value());
}

TEST_F(InstallTree, NoAppsFolderAndSingleBuildRefresh)
{
    // Without an "apps" folder the scan still succeeds, with an empty list.
    EXPECT_TRUE(scannedBuilds().isEmpty());

    const QString dir = buildDir("T", "ch-0", "1.0");
    const LocalChannel channel(false, root.filePath(QStringLiteral("apps/T/ch-0")), QStringLiteral("T"), QStringLiteral("ch-0"));
    const LocalApplicationsFeedLoader loader(root.path());
    // The build folder exists but has no marker yet. The same loader succeeds once the marker is
    // written, so the failure must not stick.
    EXPECT_EQ(loader.refreshItem(channel, dir, RemoteFeedItem()).error, "Failed to detect installed item");
    writeMarker(dir, markerJson("T", "1.0"));
    const Result<LocalFeedItem> item = loader.refreshItem(channel, dir, RemoteFeedItem());
    ASSERT_TRUE(item.ok);
    EXPECT_EQ(item.value.getChannel(), channel);
    // The channel was given with the path as the test built it, but the item holds the canonical
    // one.
    EXPECT_EQ(item.value.getChannel().getChannelDirectory(), QDir(channel.getChannelDirectory()).canonicalPath());
}

TEST_F(InstallTree, ApplicationDirectoryOfMacBuilds)
{
    const QString noBundleDmgLine = QStringLiteral("Failed to resolve .app directory for 'dmg' package");
    // On Mac a "dmg" needs exactly one bundle and is rejected with none or two. A "zip" uses its
    // bundle if there is exactly one and otherwise falls back to the build folder, written here as
    // an empty string. For "tar.gz", and on the other platforms, bundles play no part.
    struct Case {
        OS::Platform platform;
        QString packageType;
        QStringList bundles;
        // Relative to the build folder; absent when the build is rejected.
        std::optional<QString> applicationDirectory;
    };
    const QList<Case> cases {
        { OS::Platform::Mac, "dmg", { "Tool.app" }, QStringLiteral("Tool.app") },
        { OS::Platform::Mac, "zip", { "Tool.app" }, QStringLiteral("Tool.app") },
        { OS::Platform::Mac, "dmg", {}, std::nullopt },
        { OS::Platform::Mac, "dmg", { "A.app", "B.app" }, std::nullopt },
        { OS::Platform::Mac, "zip", {}, QString() },
        { OS::Platform::Mac, "zip", { "A.app", "B.app" }, QString() },
        { OS::Platform::Mac, "tar.gz", { "Tool.app" }, QString() },
        { OS::Platform::Linux, "dmg", {}, QString() },
        { OS::Platform::Linux, "zip", { "Tool.app" }, QString() },
        { OS::Platform::Windows, "zip", { "Tool.app" }, QString() },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(int(c.platform)).arg(c.packageType, c.bundles.join(' ')).toStdString());
        // A folder of its own for each case keeps the bundles of earlier cases out of the count.
        const QString dir = buildDir("T", "ch", QString::number(index++));
        for (const QString& bundle : c.bundles)
            QDir().mkpath(dir + QLatin1Char('/') + bundle + QStringLiteral("/Contents"));
        writeMarker(dir, markerJson("T", "1.0", c.packageType));

        // The override and the recorder end with the loop body, so neither reaches the next case.
        const ScopedPlatformOverride platform(c.platform);
        const MessageRecorder recorder;
        const std::optional<LocalFeedItem> item = LocalApplicationsFeedLoader(root.path()).loadFeedItem(QStringLiteral("ch"), dir);
        const QStringList debugLines = recorder.messages(QtDebugMsg);
        const bool rejectionLogged
            = std::any_of(debugLines.begin(), debugLines.end(), [&](const QString& line) { return line.startsWith(noBundleDmgLine); });
        // The message must appear exactly for the rejected builds, so a build dropped for another
        // reason fails here.
        EXPECT_EQ(rejectionLogged, !c.applicationDirectory.has_value());
        ASSERT_EQ(item.has_value(), c.applicationDirectory.has_value());
        if (!item.has_value())
            continue;
        const QString canonicalBuild = QFileInfo(dir).canonicalFilePath();
        EXPECT_EQ(item->getInstallDir(), canonicalBuild);
        // With an empty relative path the joined text ends in a slash; cleanPath() removes it,
        // leaving the build folder itself.
        EXPECT_EQ(item->getApplicationDir(), QDir::cleanPath(canonicalBuild + QLatin1Char('/') + *c.applicationDirectory));
    }
}

TEST_F(InstallTree, ScanNamesBuildsByTheirCanonicalFolders)
{
    // Each case puts a link at one level of the tree, pointing to a real
    // folder elsewhere; the scan must name the build by the folder the link
    // leads to, as it names one without links.
    struct Case {
        const char* name;
        QString linkedLevel; // below the root: "", "apps/T", "apps/T/ch-0" or "apps/T/ch-0/1.0"
    };
    const QList<Case> cases {
        { "no link", QString() },
        { "linked type folder", QStringLiteral("apps/T") },
        { "linked channel folder", QStringLiteral("apps/T/ch-0") },
        { "linked build folder", QStringLiteral("apps/T/ch-0/1.0") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a tree of its own, as the links and the rename below change it for good.
        QTemporaryDir tree;
        const QString realBuild = tree.filePath(QStringLiteral("real/apps/T/ch-0/1.0"));
        ASSERT_TRUE(QDir().mkpath(realBuild));
        writeMarker(realBuild, markerJson("T", "1.0"));
        // The scanned root: real folders down to the linked level, then the link.
        const QString scanned = tree.filePath(QStringLiteral("scanned"));
        // Resolved while the folder is still under "real"; in the case without a link the rename
        // moves it, so the path has to be worked out again there.
        QString expectedBuild = QFileInfo(realBuild).canonicalFilePath();
        if (c.linkedLevel.isEmpty()) {
            ASSERT_TRUE(QDir().rename(tree.filePath(QStringLiteral("real")), scanned));
            expectedBuild = QFileInfo(scanned + QStringLiteral("/apps/T/ch-0/1.0")).canonicalFilePath();
        } else {
            // For "apps/T/ch-0" the folders down to "scanned/apps/T" are real, and "ch-0" is a
            // link to "real/apps/T/ch-0".
            const QString link = scanned + QLatin1Char('/') + c.linkedLevel;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
            ASSERT_TRUE(QFile::link(tree.filePath(QStringLiteral("real/") + c.linkedLevel), link));
        }
        // A link that leads nowhere is no build.
        ASSERT_TRUE(QDir().mkpath(scanned + QStringLiteral("/apps/T/ch-1")));
        // Where "apps/T" is the link, "ch-1" and this link are created inside the real tree, and
        // the scan still meets them through the linked folder.
        ASSERT_TRUE(QFile::link(tree.filePath(QStringLiteral("missing")), scanned + QStringLiteral("/apps/T/ch-1/2.0")));

        const Result<QList<LocalFeedItem>> items = LocalApplicationsFeedLoader(scanned).start();
        ASSERT_TRUE(items.ok);
        // One item only: the link to the missing folder added none.
        ASSERT_EQ(items.value.size(), 1);
        EXPECT_EQ(items.value.first().getInstallDir(), expectedBuild);
        EXPECT_EQ(items.value.first().getApplicationDir(), expectedBuild);
        // The channel id stays the channel folder's name, whichever level is linked.
        EXPECT_EQ(items.value.first().getChannelId(), QStringLiteral("ch-0"));
    }
}
