/*
 * Checks the page object that a channel's entry produces: which members appear, when they are left
 * out, and what they hold. A test fills a setup with installed builds, settings and offers, the
 * fixture builder turns it into an entry, and toJSON() renders that entry. Absence matters as much
 * as content here, so many checks compare against an undefined value or a full list of keys. The
 * cases share a fixture with a temporary directory and an installation history stored in it.
 */
#include "model/ApplicationManagerModelLocalEntry.h"

#include "ModelFixtures.h"

#include "foundation/ActionProgress.h"
#include "foundation/FileUtils.h"
#include "foundation/ProgressManager.h"
#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModelJSON.h"
#include "packages/ApplicationPackagePatchesGraph.h"
#include "packages/ApplicationPendingActions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives the member names in a fixed order, so that a whole page can be compared with one literal
// list; one member too many then fails as surely as one missing.
QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Takes the object by value, so the caller's settings stay as they were and one base can serve
// several expectations.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    object.insert(key, value);
    return object;
}

class LocalEntryPage : public ::testing::Test {
protected:
    // The history file lies inside the temporary directory, so entries built by one test leave no
    // trace for the next.
    LocalEntryPage()
        : history(LocalApplicationsHistory::fromFile(dir.filePath(".history.json")))
    {
    }

    // Builds an entry for a single installed build in channel ch-0. The graph is passed on as a
    // plain pointer, so a caller's graph has to live until the entry is built; without one,
    // updates are offered as full packages.
    ApplicationManagerModelLocalEntry managed(const QJsonObject& settings, const QList<RemoteFeedItem>& offered,
        const EntrySpec& root = { "tool", "1.0" }, const ApplicationPackagePatchesGraph* graph = nullptr)
    {
        LocalEntrySetup setup;
        setup.items = { managedItem(dir.path(), "ch-0", root) };
        setup.settings = settings;
        setup.offered = offered;
        setup.graph = graph;
        return buildLocalEntry(setup, history);
    }

    // A build of "tool" in channel ch-0 whose entry carries extra members.
    LocalFeedItem openItem(const QString& build, const QJsonObject& extra) const
    {
        QJsonObject entry = feedEntry({ "tool", build });
        // Inserted after the standard members, so an extra member replaces a standard one of the
        // same name.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            entry.insert(it.key(), it.value());
        const QString directory = dir.filePath("apps/tool/ch-0/" + build);
        return LocalFeedItem::localApplication(entry, directory, directory, "ch-0");
    }

    // Must stay declared before `history`: members are initialised in declaration order, and the
    // history's path is taken from this directory.
    QTemporaryDir dir;
    LocalApplicationsHistory history;
};

} // namespace

TEST_F(LocalEntryPage, ManagedAndDetectedChannelsHaveTheirMembers)
{
    const QJsonObject settings = with(channelSettings({ "tool", 1 }), "install_automatically", true);
    // The offered 2.0 is newer than the installed 1.0 and passes the filter, which is what brings
    // "default_update" into the page.
    const ApplicationManagerModelLocalEntry entry = managed(settings, { feedItem({ "tool", "2.0" }) });
    const QJsonObject page = entry.toJSON(nullptr);
    // Neither "isLegacy" nor "isDetected" may appear for a managed channel with a filter: such
    // flags are left out, not written as false.
    EXPECT_EQ(sortedKeys(page),
        (QStringList { "canBeUninstalled", "custom_open_items", "default_open_item", "default_update", "display_path", "feed_item",
            "filter", "full_path", "isInstalled", "key", "promoteUninstall", "settings", "settings_model", "skipped_after_last_update" }));
    const LocalFeedItem root = entry.getLocalItem();
    EXPECT_EQ(page.value("feed_item"), ApplicationManagerModelJSON::generateLocalItem(root).value("feed_item"));
    EXPECT_EQ(page.value("key").toString(), "local-tool-ch-0");
    EXPECT_EQ(page.value("isInstalled"), QJsonValue(true));
    EXPECT_EQ(page.value("display_path").toString(), getPresentablePath(root.getInstallDir()));
    EXPECT_EQ(page.value("full_path").toString(), root.getApplicationDir());
    EXPECT_EQ(page.value("settings").toObject(), settings);
    // toObject() gives an empty object for an absent member as well; the key list above is what
    // proves that the member is there.
    EXPECT_EQ(page.value("settings_model").toObject(), QJsonObject());
    // The page asks for its update without skipped builds and without a registry, so the
    // expectation has to pass the same two arguments.
    EXPECT_EQ(page.value("default_update").toObject(),
        ApplicationManagerModelJSON::generateInstallItem(*entry.getDefaultUpdateItem(false, nullptr)));
    EXPECT_EQ(page.value("canBeUninstalled"), QJsonValue(true));
    EXPECT_EQ(page.value("promoteUninstall"), QJsonValue(false));
    EXPECT_TRUE(entry.hasAutoUpdate());
    // Two entries built separately from the same input are equal, and losing the offer alone makes
    // them differ. Equality therefore covers the available update and not just the installed
    // build.
    EXPECT_EQ(entry, managed(settings, { feedItem({ "tool", "2.0" }) }));
    EXPECT_NE(entry, managed(settings, {}));

    LocalEntrySetup found;
    found.items = { detectedItem(dir.path(), { "tool", "1.0" }) };
    // A detected tool gets its "default_update" from this re-install offer and not from the feed.
    // It has no stored settings, so "settings" is missing from its page.
    found.reinstall = feedItem({ "tool", "2.0" });
    found.promoteUninstall = false;
    const ApplicationManagerModelLocalEntry detected = buildLocalEntry(found, history);
    const QJsonObject detectedPage = detected.toJSON(nullptr);
    EXPECT_EQ(sortedKeys(detectedPage),
        (QStringList { "canBeUninstalled", "custom_open_items", "default_open_item", "default_update", "display_path", "feed_item",
            "filter", "full_path", "isDetected", "isInstalled", "key", "promoteUninstall", "settings_model",
            "skipped_after_last_update" }));
    // A detected build's channel id is LOCAL followed by the build, so build 1.0 gives the key
    // local-tool-LOCAL1.0.
    EXPECT_EQ(detectedPage.value("key").toString(), "local-tool-LOCAL1.0");
    EXPECT_EQ(detectedPage.value("isDetected"), QJsonValue(true));
    EXPECT_EQ(detectedPage.value("default_update").toObject().value("feed_item").toObject().value("build").toString(), "2.0");
    // Having no filter marks only a managed channel as legacy; a detected one has none and is
    // still not legacy.
    EXPECT_FALSE(detected.isLegacy());

    // A channel without a stored filter is marked legacy.
    EXPECT_EQ(managed(QJsonObject(), {}).toJSON(nullptr).value("isLegacy"), QJsonValue(true));
}

// A single public open item becomes the default and no list is written. With two or more there is
// a list and no default, and private items count towards it. A lone private item gives neither
// member.
TEST_F(LocalEntryPage, OpenItemsGiveTheDefaultOrTheListAndCustomNames)
{
    const LocalFeedItem plain = openItem("1.0", {});
    const LocalFeedItem second = openItem("1.1", {});
    const LocalFeedItem hidden = openItem("1.2", { { "is_private_open_item", true } });
    const LocalFeedItem named = openItem("1.3", { { "custom_open_item_name", "Mine" } });
    const LocalFeedItem hiddenNamed = openItem("1.4", { { "is_private_open_item", true }, { "custom_open_item_name", "Mine" } });

    // Builds the expected page form of an open item. The number in its key is the position among
    // all open items, private ones included: with a private item at 0, the public one after it is
    // open-feed-item-1.
    auto itemObject = [](const LocalFeedItem& item, int position, bool isPrivate) {
        QJsonObject object = ApplicationManagerModelJSON::generateLocalItem(item);
        if (isPrivate)
            object.insert("is_private_open_item", true);
        object.insert("key", QStringLiteral("open-feed-item-%1").arg(position));
        return object;
    };
    const struct {
        const char* name;
        QList<LocalFeedItem> items;
        // value() returns an undefined QJsonValue for a missing member, so one comparison covers
        // both an expected object and an expected absence.
        QJsonValue defaultItem; // undefined: absent
        QJsonValue list;
        // Maps a custom name to the page form of its item, with the same key as in the list. When
        // two items carry one name, the later replaces the earlier, even if the later is private.
        QJsonObject custom;
    } rows[] = {
        { "one open item", { plain }, itemObject(plain, 0, false), QJsonValue::Undefined, {} },
        { "two open items", { plain, second }, QJsonValue::Undefined,
            QJsonArray { itemObject(plain, 0, false), itemObject(second, 1, false) }, {} },
        { "a lone private one", { hidden }, QJsonValue::Undefined, QJsonValue::Undefined, {} },
        { "private ones stay in the list", { hidden, named }, QJsonValue::Undefined,
            QJsonArray { itemObject(hidden, 0, true), itemObject(named, 1, false) }, { { "Mine", itemObject(named, 1, false) } } },
        { "the later of two custom names wins", { named, hiddenNamed }, QJsonValue::Undefined,
            QJsonArray { itemObject(named, 0, false), itemObject(hiddenNamed, 1, true) },
            { { "Mine", itemObject(hiddenNamed, 1, true) } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LocalEntrySetup setup;
        // The installed build is the same in all rows, so differences in the page come from the
        // open items alone.
        setup.items = { plain };
        setup.settings = channelSettings({ "tool", 1 });
        setup.openItems = row.items;
        const QJsonObject page = buildLocalEntry(setup, history).toJSON(nullptr);
        EXPECT_EQ(page.value("default_open_item"), row.defaultItem);
        EXPECT_EQ(page.value("open_items"), row.list);
        EXPECT_EQ(page.value("custom_open_items").toObject(), row.custom);
    }
}

TEST_F(LocalEntryPage, SkippedUpdateOnlyWhenEveryNewerBuildIsSkipped)
{
    const LocalFeedItem base = patchableBuild(dir.path(), "ch-0", { "tool", "1.0" });
    // Both newer builds can be reached by a patch of size 10, far below the full package of 1000.
    // A full package in the result is therefore a choice and not a lack of patches.
    const ApplicationPackagePatchesGraph graph({ base }, { patchItem("tool", "1.0", "3.0", 10), patchItem("tool", "1.0", "2.0", 10) });
    const QList<RemoteFeedItem> offered { feedItem({ "tool", "3.0" }), feedItem({ "tool", "2.0" }) };

    const QJsonObject allSkipped
        = managed(channelSettings({ "tool", 1, 0, { "3.0", "2.0" } }), offered, { "tool", "1.0" }, &graph).toJSON(nullptr);
    EXPECT_FALSE(allSkipped.contains("default_update"));
    const QJsonObject skipped = allSkipped.value("skipped_update").toObject();
    // With both builds skipped, the page names the first offered one, 3.0, as the skipped update.
    EXPECT_EQ(skipped.value("feed_item").toObject().value("build").toString(), "3.0");
    // A skipped update is described by its full package of 1000 even though the graph has a patch
    // of 10 to the same build.
    EXPECT_EQ(skipped.value("use_patch"), QJsonValue(false));
    EXPECT_EQ(skipped.value("size").toDouble(), 1000.0);
    // Lists the skipped builds in the order of the feed, with version and build side by side.
    EXPECT_EQ(allSkipped.value("skipped_after_last_update").toArray(),
        (QJsonArray {
            QJsonObject { { "version", "3.0" }, { "build", "3.0" } }, QJsonObject { { "version", "2.0" }, { "build", "2.0" } } }));

    // With only 3.0 skipped, 2.0 is still acceptable and becomes the default update, this time
    // through its patch. The skipped 3.0 then shows up only in "skipped_after_last_update".
    const QJsonObject oneSkipped
        = managed(channelSettings({ "tool", 1, 0, { "3.0" } }), offered, { "tool", "1.0" }, &graph).toJSON(nullptr);
    EXPECT_FALSE(oneSkipped.contains("skipped_update"));
    EXPECT_EQ(oneSkipped.value("default_update").toObject().value("use_patch"), QJsonValue(true));
    EXPECT_EQ(
        oneSkipped.value("skipped_after_last_update").toArray(), (QJsonArray { QJsonObject { { "version", "3.0" }, { "build", "3.0" } } }));

    const QJsonObject none = managed(channelSettings({ "tool", 1 }), {}).toJSON(nullptr);
    EXPECT_FALSE(none.contains("default_update") || none.contains("skipped_update"));
    EXPECT_EQ(none.value("skipped_after_last_update").toArray(), QJsonArray());
}

// Each choice in the filter comes with the complete settings to store when it is picked, so the
// page does not have to merge anything. Those settings must keep unrelated members, which
// "custom_name" stands for here.
TEST_F(LocalEntryPage, FilterLevelsCarryReadySettings)
{
    const QJsonObject settings = with(channelSettings({ "tool", 1 }), "custom_name", "Mine");
    // The offers have qualities 3, 2 and 3 and the installed build has quality 1. The duplicate 3
    // is folded, which leaves three levels in ascending order.
    const ApplicationManagerModelLocalEntry entry
        = managed(settings, { feedItem({ "tool", "3.0", 3 }), feedItem({ "tool", "2.0", 2 }), feedItem({ "tool", "0.5", 3 }) });
    const QJsonObject filter = entry.toJSON(nullptr).value("filter").toObject();
    const QJsonObject quality = filter.value("quality").toObject();
    EXPECT_EQ(quality.value("selected").toObject(), (QJsonObject { { "item", qualityObject(1) } }));
    const QJsonArray levels = quality.value("levels").toArray();
    ASSERT_EQ(levels.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const int order = i + 1;
        SCOPED_TRACE(order);
        const QJsonObject level = levels[i].toObject();
        EXPECT_EQ(level.value("item").toObject(), qualityObject(order));
        // A level that is not selected lacks the member altogether, whereas "major_version" below
        // writes an explicit false.
        EXPECT_EQ(level.value("selected"), order == 1 ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined));
        EXPECT_EQ(level.value("settings").toObject(), with(channelSettings({ "tool", order }), "custom_name", "Mine"));
    }
    const QJsonObject majorVersion = filter.value("major_version").toObject();
    EXPECT_EQ(majorVersion.value("selected"), QJsonValue(false));
    // The switch carries the settings for its opposite state: while it is off they add the major
    // version, and while it is on, as in the pinned case, they drop it again.
    EXPECT_EQ(majorVersion.value("settings").toObject(), with(channelSettings({ "tool", 1, 1 }), "custom_name", "Mine"));

    const QJsonObject pinned = managed(channelSettings({ "tool", 1, 1 }), {}).toJSON(nullptr).value("filter").toObject();
    EXPECT_EQ(pinned.value("major_version").toObject().value("selected"), QJsonValue(true));
    EXPECT_EQ(pinned.value("major_version").toObject().value("settings").toObject(), channelSettings({ "tool", 1 }));

    // A build without a quality: one empty level under 0, selected while the
    // filter has no quality either.
    const QJsonObject bare = managed(channelSettings({ "tool" }), {}, { "tool", "1.0", 0 }).toJSON(nullptr).value("filter").toObject();
    EXPECT_FALSE(bare.value("quality").toObject().contains("selected"));
    const QJsonArray bareLevels = bare.value("quality").toObject().value("levels").toArray();
    ASSERT_EQ(bareLevels.size(), 1);
    EXPECT_EQ(bareLevels[0].toObject().value("item").toObject(), QJsonObject());
    EXPECT_EQ(bareLevels[0].toObject().value("selected"), QJsonValue(true));
}

// The hint needs a second channel of the same type, which the entry learns about when it is shown
// that channel's build and refuses it. A filter quality of 1 against the installed build's 3 then
// gives the hint, while a filter quality of 3 does not.
TEST_F(LocalEntryPage, DisambiguatesOnlyBesideAnotherChannelOfTheType)
{
    const LocalFeedItem other = managedItem(dir.path(), "ch-1", { "tool", "1.0" });
    const LocalFeedItem unrelated = managedItem(dir.path(), "ch-1", { "other", "1.0" });
    const struct {
        const char* name;
        LocalFeedItem offered;
        int filterQuality;
        bool expected;
    } rows[] = {
        { "another channel, another quality", other, 1, true },
        { "another channel, the same quality", other, 3, false },
        { "only channel of its type", unrelated, 1, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LocalEntrySetup setup;
        // The second build lies in ch-1 and so never joins the entry. Only its type decides
        // whether the entry still counts as the only channel of that type.
        setup.items = { managedItem(dir.path(), "ch-0", { "tool", "1.0", 3 }), row.offered };
        setup.settings = channelSettings({ "tool", row.filterQuality });
        // Checks presence alone; the value of the member is left open.
        EXPECT_EQ(buildLocalEntry(setup, history).toJSON(nullptr).contains("shouldDisambiguate"), row.expected);
    }
}

TEST_F(LocalEntryPage, ProgressOnlyWhileAnActionHoldsTheChannel)
{
    // Declared before the pending actions, which keep working through this pointer, so that it is
    // destroyed after them.
    ProgressManager progressManager(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progressManager);
    // Built once, before the action starts. Progress is looked up when the page is rendered, so
    // the same entry shows it later without being rebuilt.
    const ApplicationManagerModelLocalEntry entry = managed(channelSettings({ "tool", 1 }), {});
    EXPECT_FALSE(entry.toJSON(&pendingActions).contains("progress"));

    // An empty result would mean the channel could not be claimed, hence the assertion before the
    // pointer is used.
    const std::optional<ActionProgress*> claimed
        = pendingActions.subscribe(entry.getLocalItem(), "Updating tool", ActionProgress::NORMAL, true);
    ASSERT_TRUE(claimed.has_value());
    const QJsonObject progress = entry.toJSON(&pendingActions).value("progress").toObject();
    EXPECT_EQ(progress.value("progress_id").toString(), (*claimed)->id());
    EXPECT_EQ(progress.value("workitem").toString(), "Updating tool");
    EXPECT_EQ(progress.value("cancelable"), QJsonValue(true));
    // Without the pending actions there is nothing to ask, so the page has no progress even though
    // the claim is still held.
    EXPECT_FALSE(entry.toJSON(nullptr).contains("progress"));

    // The caller owns the claim, and deleting it is what frees the channel. The page is polled
    // afterwards, so the test does not depend on the release showing at once.
    delete *claimed;
    EXPECT_TRUE(waitUntil([&] { return !entry.toJSON(&pendingActions).contains("progress"); }));
}
