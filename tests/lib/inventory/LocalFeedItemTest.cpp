/*
 * Builds local items around a feed entry and checks how their paths and system keys are read back.
 * Existing folders are resolved when an item is made, and the getters turn missing or unsuitable
 * values into defaults or no value. The last test searches a list by application type.
 */
#include "inventory/LocalFeedItem.h"

#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

QJsonObject entry(const QString& id = QStringLiteral("T"), const QString& version = QStringLiteral("1.0"))
{
    return QJsonObject { { "id", id }, { "version", version }, { "build", "100.1" }, { "package", QJsonObject { { "type", "tar.gz" } } } };
}

} // namespace

TEST(LocalFeedItem, WrapResolvesExistingDirectoriesOnly)
{
    QTemporaryDir root;
    const QString real = root.filePath(QStringLiteral("real"));
    QDir().mkpath(real);
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));

    const LocalFeedItem viaLink = LocalFeedItem::localApplication(entry(), link, link, QStringLiteral("ch-0"));
    // The expected side is resolved too, because the temporary folder may itself lie below a link.
    EXPECT_EQ(viaLink.getInstallDir(), QDir(real).canonicalPath());
    EXPECT_TRUE(viaLink.isInstalled());
    EXPECT_TRUE(viaLink.isValid());

    const LocalFeedItem missing
        = LocalFeedItem::localApplication(entry(), QStringLiteral("relative/dir"), QStringLiteral("x"), QStringLiteral("ch-0"));
    // Nothing exists at this path, so it stays as given and is not made absolute.
    EXPECT_EQ(missing.getInstallDir(), "relative/dir");
}

TEST(LocalFeedItem, SystemKeyReadingRules)
{
    QJsonObject object = entry();
    object.insert(LocalFeedItem::INSTALL_PATH_KEY, "/r/apps/T/ch-3/100.1");
    object.insert(LocalFeedItem::CHANNEL_KEY, "ch-3");
    // This is the text true, not a JSON boolean: the getter returns a value, but the value is
    // false.
    object.insert(LocalFeedItem::RUN_AS_ADMINISTRATOR_KEY, "true");
    // An empty text counts as no uninstaller.
    object.insert(LocalFeedItem::WINDOWS_UNINSTALLER_FILE_KEY, "");
    const LocalFeedItem item { RemoteFeedItem(object) };

    EXPECT_TRUE(item.isInstalled()); // no "system-provided": installed
    ASSERT_TRUE(item.getRunAsAdministrator().has_value());
    EXPECT_FALSE(*item.getRunAsAdministrator());
    EXPECT_FALSE(item.getWindowsUninstallerFile().has_value());
    // The channel folder is the parent of the install path, here with 100.1 cut off.
    EXPECT_EQ(item.getChannel().getChannelDirectory(), "/r/apps/T/ch-3");
    EXPECT_TRUE(*item.withRunAsAdministrator(true).getRunAsAdministrator());
    EXPECT_EQ(LocalFeedItem::getFeedItemFile(QString()), QString());

    const LocalFeedItem detected
        = LocalFeedItem::detectedApplication(entry(), QStringLiteral("/opt/tool.app"), QStringLiteral("LOCAL1"), std::nullopt);
    EXPECT_TRUE(detected.isDetected());
    EXPECT_EQ(detected.getInstallDir(), detected.getApplicationDir());
    // A detected tool has no build folder inside a channel, so its own path serves as the channel
    // folder.
    EXPECT_EQ(detected.getChannel().getChannelDirectory(), "/opt/tool.app");

    QJsonObject noChannel = object;
    // An item needs a channel, so fromFeedItem returns no value for an empty one.
    noChannel.insert(LocalFeedItem::CHANNEL_KEY, "");
    EXPECT_FALSE(LocalFeedItem::fromFeedItem(RemoteFeedItem(noChannel)).has_value());
    EXPECT_TRUE(LocalFeedItem::fromFeedItem(RemoteFeedItem(object)).has_value());
}

TEST(LocalFeedItem, FindFirstOfType)
{
    const QList<LocalFeedItem> items {
        LocalFeedItem::localApplication(entry("VisualStudio15", "a"), "/a", "/a", "ch-0"),
        LocalFeedItem::localApplication(entry("VisualStudio16", "b"), "/b", "/b", "ch-0"),
        LocalFeedItem::localApplication(entry("VisualStudio16", "c"), "/c", "/c", "ch-1"),
    };
    // Two items have this type and the first in the list wins. Letter case must match.
    EXPECT_EQ(findVsFeedItem(items, "VisualStudio16")->getInstallDir(), "/b");
    EXPECT_FALSE(findVsFeedItem(items, "visualstudio16").has_value());
}
