/*
 * Covers the entry that gathers the remote builds of one tool: which build represents it, what its
 * page holds, which build is offered for reinstall, when patches replace the package, and how
 * entries are ordered. Most tests get a sorted entry from remoteEntry, then query it through
 * toJSON or a find method. Builds carry a quality order, and a lower number means more stable.
 */
#include "model/ApplicationManagerModelRemoteEntry.h"

#include "ModelFixtures.h"

#include "model/ApplicationManagerModelJSON.h"
#include "packages/ApplicationPackagePatchesGraph.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An entry of the tool "tool" from builds given as (build, quality order).
ApplicationManagerModelRemoteEntry remoteEntry(const QList<QPair<QString, int>>& builds)
{
    // The first build creates the entry and the rest are included into it, so the list must not be
    // empty: first() requires an element.
    ApplicationManagerModelRemoteEntry entry(feedItem({ "tool", builds.first().first, builds.first().second }));
    for (const auto& build : builds.mid(1))
        entry.includeRemoteItem(feedItem({ "tool", build.first, build.second }));
    entry.sortItems();
    return entry;
}

// Keeps the order of the array, so comparing the result also checks the sorting; an element
// without a build gives an empty string instead of being skipped.
QStringList buildsOf(const QJsonArray& versions)
{
    QStringList builds;
    for (const QJsonValue& version : versions)
        builds.append(version.toObject().value("feed_item").toObject().value("build").toString());
    return builds;
}

QString buildOf(const QJsonValue& wrapper) { return wrapper.toObject().value("feed_item").toObject().value("build").toString(); }

} // namespace

TEST(ApplicationManagerModelRemoteEntry, NewestFirstWithTheMostStableNewestBuildAsRoot)
{
    // Order 1 is the lowest here and belongs to 1.0 and 2.0; the newer of them, 2.0, becomes the
    // root although 2.5 and 3.0 are newer still.
    ApplicationManagerModelRemoteEntry entry = remoteEntry({ { "1.0", 1 }, { "3.0", 3 }, { "2.0", 1 }, { "2.5", 3 } });
    EXPECT_EQ(entry.getRootItem().getBuild(), "2.0");
    EXPECT_FALSE(entry.includeRemoteItem(feedItem({ "other", "9.0" })));

    const QJsonObject page = entry.toJSON(nullptr);
    EXPECT_EQ(buildsOf(page.value("versions").toArray()), (QStringList { "3.0", "2.5", "2.0", "1.0" }));
    EXPECT_EQ(buildOf(page.value("stable")), "2.0");
    EXPECT_EQ(buildOf(page), "2.0");
    EXPECT_EQ(page.value("feed_item").toObject().value("icon_url").toString(), iconId());
    EXPECT_EQ(page.value("key").toString(), "new-tool");
    EXPECT_EQ(page.value("isInstalled"), QJsonValue(false));
    EXPECT_EQ(page.value("name").toString(), "tool tool");
    EXPECT_EQ(page.value("application_type").toString(), "tool");
    EXPECT_FALSE(page.contains("progress"));
    EXPECT_FALSE(page.contains("installed_builds"));

    // A lone build of order 2 still fills stable: the choice is relative to the builds at hand and
    // does not demand order 1.
    const ApplicationManagerModelRemoteEntry single = remoteEntry({ { "1.0", 2 } });
    const QJsonObject singlePage = single.toJSON(nullptr);
    EXPECT_EQ(buildsOf(singlePage.value("versions").toArray()), QStringList { "1.0" });
    EXPECT_EQ(buildOf(singlePage.value("stable")), "1.0");
    EXPECT_EQ(buildOf(singlePage), "1.0");
}

TEST(ApplicationManagerModelRemoteEntry, InstalledBuildsOnlyWhenTheTypeIsInstalled)
{
    ApplicationManagerModelRemoteEntry entry = remoteEntry({ { "1.0", 1 }, { "2.0", 1 } });
    const ApplicationManagerModelRemoteEntry untouched = entry;
    entry.markInstalledBuild("2.0");
    // 0.5 is not a build of the entry and is recorded all the same, while the second 2.0 adds
    // nothing, hence a size of 2.
    entry.markInstalledBuild("0.5");
    entry.markInstalledBuild("2.0");
    const QJsonArray builds = entry.toJSON(nullptr).value("installed_builds").toArray();
    EXPECT_EQ(builds.size(), 2);
    EXPECT_TRUE(builds.contains("2.0") && builds.contains("0.5"));
    EXPECT_NE(entry, untouched);
    EXPECT_EQ(untouched, remoteEntry({ { "2.0", 1 }, { "1.0", 1 } }));
}

TEST(ApplicationManagerModelRemoteEntry, ReinstallOffersTheMostStableNewerBuild)
{
    const ApplicationManagerModelRemoteEntry entry = remoteEntry({ { "1.0", 1 }, { "2.0", 1 }, { "3.0", 3 }, { "2.5", 2 } });
    // Builds not newer than the installed one drop out, then the lowest order wins, then the
    // newest. From 2.0 that leaves 2.5 (order 2) and 3.0 (order 3), so 2.5 is offered. The 10.0
    // row needs versions compared by number: as text, 10.0 would sort before 2.0 and get an offer.
    const struct {
        const char* installed;
        const char* expected; // empty: none
    } rows[] = {
        { "0.5", "2.0" },
        { "1.5", "2.0" },
        { "2.0", "2.5" },
        { "2.7", "3.0" },
        { "3.0", "" },
        { "10.0", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.installed);
        const std::optional<RemoteFeedItem> offer = entry.findReinstallItem(row.installed);
        EXPECT_EQ(offer.has_value() ? offer->getBuild() : QString(), QString(row.expected));
    }
}

TEST(ApplicationManagerModelRemoteEntry, MatchesOnlyNotInstalledToolObjectsOfItsType)
{
    const ApplicationManagerModelRemoteEntry entry = remoteEntry({ { "1.0", 1 } });
    // isInstalled has to be present and false, as a missing value is not taken for false, and the
    // type is compared with case.
    const struct {
        QJsonObject tool;
        bool matches;
    } rows[] = {
        { { { "isInstalled", false }, { "application_type", "tool" } }, true },
        { { { "application_type", "tool" } }, false },
        { { { "isInstalled", true }, { "application_type", "tool" } }, false },
        { { { "isInstalled", false }, { "application_type", "Tool" } }, false },
        { { { "isInstalled", false } }, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(entry.matchesJSON(row.tool), row.matches) << QJsonDocument(row.tool).toJson().constData();
    EXPECT_TRUE(entry.matchesJSON(entry.toJSON(nullptr)));
}

TEST(ApplicationManagerModelRemoteEntry, PatchChainOnlyWhenStrictlyCheaperThanThePackage)
{
    QTemporaryDir root;
    const LocalFeedItem base = patchableBuild(root.path(), "ch-0", { "tool", "1.0" });
    ApplicationManagerModelRemoteEntry entry(feedItem({ "tool", "2.0", 1, 1, 1000 }));
    entry.includeRemoteItem(feedItem({ "tool", "3.0", 1, 1, 1000 }));
    entry.sortItems();
    // Reaching 2.0 from the local 1.0 costs 999, and reaching 3.0 takes both patches, against
    // packages of 1000 each.
    const ApplicationPackagePatchesGraph graph({ base }, { patchItem("tool", "1.0", "2.0", 999), patchItem("tool", "2.0", "3.0", 1) });
    entry.setPatches(&graph);

    // The target channel is ch-1 while the build to patch sits in ch-0, so a base from another
    // channel will do.
    const LocalChannel channel(false, root.filePath("apps/tool"), "tool", "ch-1");
    const std::optional<InstallItem> cheaper
        = entry.findInstallItem(channel, ApplicationManagerModelJSON::generateFeedItem(feedItem({ "tool", "2.0" })));
    ASSERT_TRUE(cheaper.has_value());
    ASSERT_TRUE(cheaper->getPatches().has_value());
    EXPECT_EQ(cheaper->getPatches()->getDownloadSize(), 999);
    EXPECT_EQ(cheaper->getChannel().getChannelId(), "ch-1");

    // 999 + 1 equals the package: the package is used.
    const std::optional<InstallItem> equal = entry.findInstallItem(channel, feedItem({ "tool", "3.0" }));
    ASSERT_TRUE(equal.has_value());
    EXPECT_FALSE(equal->getPatches().has_value());

    // An unknown build and an object without a build both give no item, with no fallback to
    // another version.
    EXPECT_FALSE(entry.findInstallItem(channel, ApplicationManagerModelJSON::generateFeedItem(feedItem({ "tool", "4.0" }))).has_value());
    EXPECT_FALSE(entry.findInstallItem(channel, QJsonObject { { "feed_item", QJsonObject { { "id", "tool" } } } }).has_value());
}

TEST(ApplicationManagerModelRemoteEntry, PageOrderByOrderValueThenName)
{
    auto entryOf = [](const QString& type, const QString& name, int orderValue) {
        QJsonObject object = feedEntry({ type, "1.0" });
        object.insert("name", name);
        if (orderValue != 0)
            object.insert("order_value", orderValue);
        return ApplicationManagerModelRemoteEntry(RemoteFeedItem(object));
    };
    // The order value decides before the name: Zeta with 1 precedes Alpha with 2. Names are
    // compared without case, otherwise Beta would precede alpha. A 0 here means the key is left
    // out, and in the last row -1 sorts ahead of such an entry.
    const struct {
        ApplicationManagerModelRemoteEntry a;
        ApplicationManagerModelRemoteEntry b;
        bool aFirst;
    } rows[] = {
        { entryOf("z", "Zeta", 1), entryOf("a", "Alpha", 2), true },
        { entryOf("a", "Alpha", 2), entryOf("z", "Zeta", 1), false },
        { entryOf("a", "alpha", 0), entryOf("b", "Beta", 0), true },
        { entryOf("b", "Beta", 0), entryOf("a", "alpha", 0), false },
        { entryOf("a", "Alpha", 0), entryOf("z", "Zeta", -1), false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(ApplicationManagerModelRemoteEntry::compareForFeed(row.a, row.b), row.aFirst)
            << row.a.getApplicationType().toStdString() << " vs " << row.b.getApplicationType().toStdString();
}
