/*
 * Checks how the feed turns the install location and the names in a feed entry into paths, and
 * which names it refuses. The fixture stores a location that still needs cleaning, and each test
 * builds its own feed on it, which creates the missing root with its "apps" folder.
 */
#include "inventory/LocalApplicationsFeed.h"

#include "desktop/SettingsSeams.h"
#include "foundation/SettingsManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

class InstallRoot : public ::testing::Test {
protected:
    InstallRoot()
        : settings(dir.filePath(QStringLiteral("settings/.settings.json")), nullptr, desktopSettingsSeams())
    {
        // Cleans to "root": the "." is dropped and "x/.." cancels out, though no folder x exists.
        settings.updateSettings([this](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath(QStringLiteral("root/./x/.."))); });
    }

    RemoteFeedItem entry(const QString& id, const QString& build) const
    {
        return RemoteFeedItem(
            QJsonObject { { "id", id }, { "version", build }, { "build", build }, { "package", QJsonObject { { "type", "tar.gz" } } } });
    }

    QTemporaryDir dir;
    SettingsManager settings;
};

} // namespace

TEST_F(InstallRoot, PathsUnderTheCleanedRoot)
{
    LocalApplicationsFeed feed(&settings, nullptr);
    const QString apps = dir.filePath(QStringLiteral("root/apps"));
    EXPECT_TRUE(QDir(apps).exists()); // created with the missing root
    EXPECT_EQ(feed.getApplicationsDir(), apps);
    EXPECT_EQ(feed.getChannelDir("T", "ch-0"), apps + "/T/ch-0");
    EXPECT_EQ(feed.getInstallDir("ch-0", entry("T", "1.0~rc1")), apps + "/T/ch-0/1.0~rc1");
    // For plain names the checked variant gives the same path as getInstallDir; a build such as
    // 1.0~rc1 is kept unchanged.
    EXPECT_EQ(feed.getCheckedInstallDir("ch-0", entry("T", "1.0~rc1")).value, apps + "/T/ch-0/1.0~rc1");
}

// Type, channel and build each become one folder name, so a separator or ".." in a feed could lead
// out of the intended folder. Every row spoils one of the three and leaves the others valid.
TEST_F(InstallRoot, NamesFromFeedsMustBePlainComponents)
{
    LocalApplicationsFeed feed(&settings, nullptr);
    const QDir outside(dir.path());
    const struct {
        const char* type;
        const char* channel;
        const char* build;
    } rows[] = {
        { "T", "ch-0", "../x" },
        { "T", "ch-0", ".." },
        { "T", "ch-0", "" },
        { "..", "ch-0", "1" },
        { "T", "a/b", "1" },
        { "T", "ch-0", "a\\b" },
        { "T", ".", "1" },
        // Names the scan never lists.
        { "T", "ch-0", "latest" },
        { "T", "ch-0", ".1" },
        { ".T", "ch-0", "1" },
    };
    for (const auto& row : rows) {
        const Result<QString> path
            = feed.getCheckedInstallDir(QString::fromUtf8(row.channel), entry(QString::fromUtf8(row.type), QString::fromUtf8(row.build)));
        EXPECT_FALSE(path.ok) << row.type << " " << row.channel << " " << row.build;
        EXPECT_FALSE(path.error.isEmpty());
    }
    // The path the first row would lead to: apps/T/ch-0/../x is apps/T/x.
    EXPECT_FALSE(outside.exists(QStringLiteral("root/apps/T/x")));
    // Tested apart from the table, whose C strings would end at the null character. File functions
    // that take C strings would likewise cut the name down to "a".
    EXPECT_FALSE(LocalApplicationsFeed::isPlainPathComponent(QStringLiteral("a") + QChar(0)));
}

TEST_F(InstallRoot, DetectedChannelsAreNotRefreshed)
{
    LocalApplicationsFeed feed(&settings, nullptr);
    const LocalChannel detected(true, dir.path(), QStringLiteral("T"), QStringLiteral("LOCAL1"));
    EXPECT_EQ(feed.refreshItem(detected, dir.path(), RemoteFeedItem()).error, "Failed to refresh detected application");
    // Nothing is installed below root/apps, so the scan succeeds with an empty list.
    EXPECT_TRUE(feed.fetchLocalItems().value.isEmpty());
}
