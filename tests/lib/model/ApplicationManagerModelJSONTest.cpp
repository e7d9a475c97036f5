/*
 * Checks the page JSON written for feed entries, progress and offered installs, and the reading of
 * a feed entry back from that JSON. The cases call the functions without an instance, on entries
 * from the fixture builders, and share no state, so they can run in any order. Reading and writing
 * use one wrapper shape: an object whose "feed_item" member holds the entry itself.
 */
#include "model/ApplicationManagerModelJSON.h"

#include "ModelFixtures.h"

#include "packages/InstallItem.h"

#include <QJsonArray>

#include <gtest/gtest.h>

TEST(ApplicationManagerModelJSON, ReadsOnlyValidFeedItemsBack)
{
    const QJsonObject valid = feedEntry({ "tool", "2.1" });
    const std::optional<RemoteFeedItem> read = ApplicationManagerModelJSON::readRemoteFeedItemJSON({ { "feed_item", valid } });
    ASSERT_TRUE(read.has_value());
    // Comparing whole objects shows that reading neither drops nor adds a member.
    EXPECT_EQ(read->toJson(false), valid);

    // Removes one member from a copy, so a refusal can only come from that member and `valid`
    // stays intact for the next row.
    auto without = [&](const QString& key) {
        QJsonObject entry = valid;
        entry.remove(key);
        return QJsonObject { { "feed_item", entry } };
    };
    QJsonObject emptyPackage = valid;
    // insert() replaces the package already there, which leaves a size but no type.
    emptyPackage.insert("package", QJsonObject { { "size", 10 } });
    const struct {
        const char* name;
        QJsonObject pageObject;
    } refused[] = {
        { "no feed_item", QJsonObject { { "key", "new-tool" } } },
        { "feed_item not an object", QJsonObject { { "feed_item", "tool" } } },
        { "no id", without("id") },
        { "no version", without("version") },
        { "no package", without("package") },
        { "package without a type", QJsonObject { { "feed_item", emptyPackage } } },
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ApplicationManagerModelJSON::readRemoteFeedItemJSON(row.pageObject).has_value());
    }
}

TEST(ApplicationManagerModelJSON, FeedItemsCarryIconIdsAndInstalledBuildsKeepTheirPlace)
{
    const RemoteFeedItem remote = feedItem({ "tool", "2.1" });
    const QJsonObject wrapped = ApplicationManagerModelJSON::generateFeedItem(remote);
    ASSERT_EQ(wrapped.keys(), QStringList { "feed_item" });
    // The icon id goes inside the entry, not beside it in the wrapper, and is the only difference
    // from the plain entry.
    QJsonObject expected = remote.toJson(false);
    expected.insert("icon_url", iconId());
    EXPECT_EQ(wrapped.value("feed_item").toObject(), expected);

    const LocalFeedItem local = managedItem("/opt/tools", "ch-0", { "tool", "2.1" });
    const QJsonObject page = ApplicationManagerModelJSON::generateLocalItem(local).value("feed_item").toObject();
    EXPECT_EQ(page.value("system-install-path").toString(), local.getInstallDir());
    EXPECT_EQ(page.value("system-channel").toString(), "ch-0");
    EXPECT_EQ(page.value("icon_url").toString(), iconId());
    // The install directory has to survive in the page form, because that is how a page object is
    // matched to its installed build.
    EXPECT_TRUE(local.isEqualByInstallDir(page));
}

TEST(ApplicationManagerModelJSON, ProgressMemberOnlyWhileAnActionRuns)
{
    // The stale member shows that a missing state leaves the object untouched: nothing is written
    // and nothing is removed.
    const QJsonObject original { { "key", "local-tool-ch-0" }, { "progress", "stale" } };
    QJsonObject object = original;
    ApplicationManagerModelJSON::generateProgressInfo(std::nullopt, &object);
    EXPECT_EQ(object, original);

    QJsonObject bare { { "key", "x" } };
    ApplicationManagerModelJSON::generateProgressInfo(std::nullopt, &bare);
    EXPECT_FALSE(bare.contains("progress"));

    ApplicationManagerModelJSON::generateProgressInfo(PendingActionState("progress-7", "Installing tool 2.1", true), &object);
    EXPECT_EQ(object.value("progress").toObject(),
        (QJsonObject {
            { "working", true }, { "progress_id", "progress-7" }, { "workitem", "Installing tool 2.1" }, { "cancelable", true } }));
    EXPECT_EQ(object.value("key").toString(), "local-tool-ch-0");
}

TEST(ApplicationManagerModelJSON, InstallItemNamesPackageOrPatchChain)
{
    // 3,221,225,472 does not fit a signed 32-bit integer, while a JSON double still holds it
    // exactly.
    const qint64 large = 3LL * 1024 * 1024 * 1024; // above the 32-bit range
    const RemoteFeedItem target = feedItem({ "tool", "4", 1, 1, large });
    const LocalChannel channel(false, "/opt/tools/apps/tool", "tool", "ch-0");

    const QJsonObject package = ApplicationManagerModelJSON::generateInstallItem(InstallItem(channel, target, std::nullopt));
    EXPECT_EQ(package.value("feed_item").toObject(), ApplicationManagerModelJSON::generateFeedItem(target).value("feed_item").toObject());
    EXPECT_EQ(package.value("size").toDouble(), static_cast<double>(large));
    // Compared as a QJsonValue because toBool() would also give false for an absent member.
    EXPECT_EQ(package.value("use_patch"), QJsonValue(false));
    EXPECT_FALSE(package.contains("patches_count"));

    const LocalFeedItem base = managedItem("/opt/tools", "ch-0", { "tool", "1" });
    const InstallPatchSequence chain(
        base, { patchItem("tool", "1", "2", 1500000000), patchItem("tool", "2", "3", 1500000000), patchItem("tool", "3", "4", 7) });
    const QJsonObject patched = ApplicationManagerModelJSON::generateInstallItem(InstallItem(channel, target, chain));
    // The size is the sum over the chain: 1,500,000,000 + 1,500,000,000 + 7. Each patch fits a
    // signed 32-bit integer but the sum does not, so the adding must be done in 64 bits too.
    EXPECT_EQ(patched.value("size").toDouble(), 3000000007.0);
    EXPECT_EQ(patched.value("use_patch"), QJsonValue(true));
    EXPECT_EQ(patched.value("patches_count"), QJsonValue(3));
    EXPECT_EQ(patched.value("feed_item"), package.value("feed_item"));
}
