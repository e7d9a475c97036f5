/*
 * Checks the rules by which a channel's entry picks its current build, its update, its way back to
 * an earlier build, its open items and its place on the page. Setups are turned into entries by
 * the fixture builder, and the results are read through the entry's getters. A real registry over
 * a temporary install tree is there for the cases in which an update has to move to a newly
 * allocated channel. The installation history is shared state: picking the root of a managed
 * channel can write to it, so a test that builds several entries has to mind what earlier ones
 * left behind.
 */
#include "model/ApplicationManagerModelLocalEntry.h"

#include "ModelFixtures.h"

#include "account/StatisticsManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/ProgressManager.h"
#include "foundation/SelfSettings.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModelJSON.h"
#include "packages/ApplicationPackagePatchesGraph.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps the detected tools' feed independent of any network: it has no remote entries to work
// with.
class NoRemoteFeed final : public RemoteApplicationsAccess {
public:
    QList<RemoteFeedItem> getRemoteFeed() override { return {}; }
};

// Describes a managed channel. The re-install offer and the uninstall flag are left at the setup's
// defaults, since they concern detected tools. The graph is borrowed and must outlive the building
// of the entry.
LocalEntrySetup managedSetup(const LocalFeedItem& root, const QJsonObject& settings, const QList<RemoteFeedItem>& offered,
    const ApplicationPackagePatchesGraph* graph = nullptr)
{
    LocalEntrySetup setup;
    setup.items = { root };
    setup.settings = settings;
    setup.offered = offered;
    setup.graph = graph;
    return setup;
}

// Describes a tool found on the machine. Settings are deliberately not set, as such a tool has no
// stored channel settings; `offered` lets a test show that feed entries make no difference to it.
LocalEntrySetup detectedSetup(const LocalFeedItem& root, const std::optional<RemoteFeedItem>& reinstall, bool promoteUninstall = false,
    const QList<RemoteFeedItem>& offered = {})
{
    LocalEntrySetup setup;
    setup.items = { root };
    setup.reinstall = reinstall;
    setup.promoteUninstall = promoteUninstall;
    setup.offered = offered;
    return setup;
}

// Offers an entry of one type that declares itself the successor of another, which is what lets an
// update cross from `supersededType` to `type`.
RemoteFeedItem superseding(const QString& type, const QString& build, const QString& supersededType)
{
    QJsonObject entry = feedEntry({ type, build });
    entry.insert("supersedes", QJsonArray { QJsonObject { { "id", supersededType } } });
    return RemoteFeedItem(entry);
}

// A temporary home with an install tree and a real registry of installed
// tools over it, for the rules that allocate channels.
class LocalEntryTest : public ::testing::Test {
protected:
    // The order in the body matters. The environment and the install directory are set before the
    // feeds and the registry are created, so those see the temporary home and not the user's. The
    // registry comes last because it is handed raw pointers to everything else.
    LocalEntryTest()
        : settings(dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams())
        , history(LocalApplicationsHistory::fromFile(dir.filePath("history/.history.json")))
    {
        QDir().mkpath(dir.filePath("history"));
        environment.set("HOME", dir.path().toUtf8());
        environment.set("XDG_DATA_HOME", dir.filePath("share").toUtf8());
        // This path is never created, so a search through the system data directories finds
        // nothing there.
        environment.set("XDG_DATA_DIRS", dir.filePath("nowhere").toUtf8());
        settings.updateSettings([this](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("root")); });
        feed = std::make_unique<LocalApplicationsFeed>(&settings, nullptr);
        detected = std::make_unique<DetectedApplicationsFeed>(&remote);
        applications = std::make_unique<LocalApplications>(
            feed.get(), detected.get(), &settings, &channelSettingsManager, &statistics, &pendingActions);
    }

    // Puts a build with its marker into the registry's tree, so that its
    // channel is taken.
    void occupy(const QString& type, const QString& channelId)
    {
        const QString directory = feed->getChannelDir(type, channelId) + "/0.1";
        ASSERT_TRUE(QDir().mkpath(directory));
        QFile marker(directory + "/.feed");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        // The marker is a complete feed entry, not an empty file, so that the directory can be
        // read as an installed build of this type.
        marker.write(QJsonDocument(feedEntry({ type, "0.1" })).toJson());
    }

    // The same path as the install directory given to the settings, so builds made under it belong
    // to the registry's tree.
    QString root() const { return dir.filePath("root"); }

    // Declared first, hence destroyed last: the directory outlives the settings, the feeds and the
    // history that keep files in it.
    QTemporaryDir dir;
    ScopedEnvironment environment;
    SettingsManager settings;
    ChannelSettingsManager channelSettingsManager;
    StatisticsManager statistics;
    ProgressManager progressManager { nullptr, 1000 };
    ApplicationPendingActions pendingActions { &progressManager };
    // Has to precede `detected`, which holds a pointer to it.
    NoRemoteFeed remote;
    std::unique_ptr<LocalApplicationsFeed> feed;
    std::unique_ptr<DetectedApplicationsFeed> detected;
    // Declared after the feeds and managers it points to, so it is destroyed before them.
    std::unique_ptr<LocalApplications> applications;
    LocalApplicationsHistory history;
};

} // namespace

TEST_F(LocalEntryTest, DefaultUpdateRule)
{
    // With ch-0 taken for both types, a newly allocated channel has to be ch-1. That makes an
    // allocated channel distinguishable from one that was merely kept.
    occupy("tool", "ch-0");
    occupy("next", "ch-0");
    const LocalFeedItem patchable = patchableBuild(root() + "/patchable", "ch-0", { "tool", "1.0" });
    // Two ways lead from 1.0 to 2.0: the direct patch costs 900 and the chain through 1.5 costs
    // 100 + 150 = 250. The chain must win over both the direct patch and the full package of 1000.
    const ApplicationPackagePatchesGraph graph({ patchable },
        { patchItem("tool", "1.0", "1.5", 100), patchItem("tool", "1.5", "2.0", 150), patchItem("tool", "1.0", "2.0", 900) });

    struct Row {
        const char* name;
        LocalEntrySetup setup;
        // Asks for a skipped build as a fallback. It never displaces an acceptable update: with
        // 3.0 skipped and 2.0 acceptable, the answer is 2.0 either way.
        bool includeSkipped;
        // Only a registry can allocate a channel; without it the update is reported in the entry's
        // present channel.
        bool withRegistry;
        QString expected; // "type build@quality channel", or empty for none
        bool usePatch;
        // Matches the fallback given to toInt() below, so an absent member and a wrong count are
        // told apart.
        int patchesCount; // -1: no "patches_count"
        qint64 size;
    };
    const LocalFeedItem tool10 = managedItem(root(), "ch-0", { "tool", "1.0" });
    // Quality 3 is the less stable side of the scale. It lets the same build appear again at
    // quality 1, and lets a stricter filter reject what is installed.
    const LocalFeedItem tool20q3 = managedItem(root(), "ch-0", { "tool", "2.0", 3 });
    const LocalFeedItem tool30q3 = managedItem(root(), "ch-0", { "tool", "3.0", 3 });
    const LocalFeedItem found = detectedItem(root(), { "tool", "1.0" });
    // A filter accepts its own quality and the more stable, lower numbers: quality one turns down
    // 2 and 3, while quality three lets an entry of quality 1 through.
    const QJsonObject qualityOne = channelSettings({ "tool", 1 });
    const QJsonObject qualityThree = channelSettings({ "tool", 3 });
    const QJsonObject skipThree = channelSettings({ "tool", 1, 0, { "3.0" } });
    const QJsonObject skipAll = channelSettings({ "tool", 1, 0, { "3.0", "2.0" } });

    // The newest build comes first, so skipping 3.0 makes the search pass over its first candidate
    // to reach 2.0.
    const QList<RemoteFeedItem> threeThenTwo { feedItem({ "tool", "3.0" }), feedItem({ "tool", "2.0" }) };
    // Normally an update must be newer, or the same build at a more stable quality. If the filter
    // rejects the installed build, an older one will do: from 3.0 at quality 3 under a quality one
    // filter, the entries of quality 3 and 2 fall away and 1.0 is taken. A successor type, or a
    // detected tool's re-install, moves to a new channel when a registry is given, while the same
    // type in a managed channel stays put. Unrelated types, detected tools and channels without a
    // filter get nothing from the feed.
    const Row rows[] = {
        { "skipped candidate before an accepted one", managedSetup(tool10, skipThree, threeThenTwo), false, false, "tool 2.0@1 ch-0", false,
            -1, 1000 },
        { "an accepted update wins when skipped ones are asked for too", managedSetup(tool10, skipThree, threeThenTwo), true, false,
            "tool 2.0@1 ch-0", false, -1, 1000 },
        { "every newer build skipped", managedSetup(tool10, skipAll, threeThenTwo), false, false, "", false, -1, 0 },
        { "every newer build skipped, skipped asked for", managedSetup(tool10, skipAll, threeThenTwo), true, false, "tool 3.0@1 ch-0",
            false, -1, 1000 },
        { "same build republished more stable", managedSetup(tool20q3, qualityThree, { feedItem({ "tool", "2.0", 1 }) }), false, false,
            "tool 2.0@1 ch-0", false, -1, 1000 },
        { "same build, same quality", managedSetup(tool20q3, qualityThree, { feedItem({ "tool", "2.0", 3 }) }), false, false, "", false, -1,
            0 },
        { "older build", managedSetup(tool10, qualityOne, { feedItem({ "tool", "0.9" }) }), false, false, "", false, -1, 0 },
        { "filter rejecting the root build takes an older accepted build",
            managedSetup(
                tool30q3, qualityOne, { feedItem({ "tool", "3.0", 3 }), feedItem({ "tool", "2.0", 2 }), feedItem({ "tool", "1.0", 1 }) }),
            false, false, "tool 1.0@1 ch-0", false, -1, 1000 },
        { "superseding type without a registry", managedSetup(tool10, qualityOne, { superseding("next", "5.0", "tool") }), false, false,
            "next 5.0@1 ch-0", false, -1, 1000 },
        { "superseding type with a registry", managedSetup(tool10, qualityOne, { superseding("next", "5.0", "tool") }), false, true,
            "next 5.0@1 ch-1", false, -1, 1000 },
        { "same type with a registry stays in its channel", managedSetup(tool10, qualityOne, { feedItem({ "tool", "2.0" }) }), false, true,
            "tool 2.0@1 ch-0", false, -1, 1000 },
        { "unrelated type", managedSetup(tool10, qualityOne, { feedItem({ "other", "5.0" }) }), false, true, "", false, -1, 0 },
        { "detected tool's re-install without a registry", detectedSetup(found, feedItem({ "tool", "2.0" })), false, false,
            "tool 2.0@1 LOCAL1.0", false, -1, 1000 },
        { "detected tool's re-install with a registry", detectedSetup(found, feedItem({ "tool", "2.0" })), false, true, "tool 2.0@1 ch-1",
            false, -1, 1000 },
        { "no re-install offer when uninstall is promoted", detectedSetup(found, feedItem({ "tool", "2.0" }), true), false, true, "", false,
            -1, 0 },
        { "a detected tool ignores feed entries", detectedSetup(found, std::nullopt, false, { feedItem({ "tool", "2.0" }) }), false, false,
            "", false, -1, 0 },
        { "a channel without a filter ignores feed entries", managedSetup(tool10, {}, { feedItem({ "tool", "2.0" }) }), false, false, "",
            false, -1, 0 },
        { "cheaper patch chain", managedSetup(patchable, qualityOne, { feedItem({ "tool", "2.0" }) }, &graph), false, false,
            "tool 2.0@1 ch-0", true, 2, 250 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Building an entry can record its root in the history. The file is removed and read anew
        // for each row, so a root recorded by one row cannot steer the next.
        QFile::remove(history.getFilePath());
        history = LocalApplicationsHistory::fromFile(history.getFilePath());
        const ApplicationManagerModelLocalEntry entry = buildLocalEntry(row.setup, history);
        const std::optional<InstallItem> item
            = entry.getDefaultUpdateItem(row.includeSkipped, row.withRegistry ? applications.get() : nullptr);
        // Stays empty when there is no update, which is how a row with an empty expectation
        // matches.
        QString described;
        if (item.has_value()) {
            const RemoteFeedItem update = item->getRemoteItem();
            described = QStringLiteral("%1 %2@%3 %4")
                            .arg(update.getApplicationType(), update.getBuild())
                            .arg(update.qualityOrder())
                            .arg(item->getChannel().getChannelId());
            // The channel's type changes only together with a newly allocated channel. Without a
            // registry, the update to "next" still names the "tool" channel.
            EXPECT_EQ(item->getChannel().getApplicationType(), update.getApplicationType() == "next" && row.withRegistry ? "next" : "tool");
            const QJsonObject page = ApplicationManagerModelJSON::generateInstallItem(*item);
            EXPECT_EQ(page.value("use_patch").toBool(), row.usePatch);
            EXPECT_EQ(page.value("patches_count").toInt(-1), row.patchesCount);
            EXPECT_EQ(page.value("size").toDouble(), static_cast<double>(row.size));
        }
        EXPECT_EQ(described, row.expected);
    }
}

// Settings may still carry an "active-application" list of builds, the current one first. It is
// turned into history steps, and the entry then finds its root through the history as usual.
TEST_F(LocalEntryTest, LegacyTrackerMovesIntoTheHistoryAndPicksTheRoot)
{
    const LocalFeedItem b1 = managedItem(root(), "ch-0", { "tool", "1.0" });
    const LocalFeedItem b2 = managedItem(root(), "ch-0", { "tool", "2.0" });
    const LocalFeedItem b3 = managedItem(root(), "ch-0", { "tool", "3.0" });
    LocalEntrySetup setup;
    // Given in neither tracker nor build order, so the order seen below can only come from the
    // tracker.
    setup.items = { b1, b3, b2 };
    setup.settings = channelSettings({ "tool", 1 });
    // 3.0 is installed but not listed. It must not become the root, although it is the newest
    // build.
    setup.settings.insert("active-application", QJsonObject { { "builds", QJsonArray { "2.0", "1.0" } } });
    const ApplicationManagerModelLocalEntry entry = buildLocalEntry(setup, history);

    // The tracked builds come first, in the tracker's order, and the untracked 3.0 follows.
    EXPECT_EQ(entry.getInstalledItems(), (QList<LocalFeedItem> { b2, b1, b3 }));
    EXPECT_EQ(entry.getLocalItem(), b2);
    QStringList recorded;
    // Read again from the file, so the check covers what was stored and not just what is in
    // memory.
    for (const InstallationHistoryEntry& step : LocalApplicationsHistory::fromFile(history.getFilePath()).getHistory())
        recorded << step.getAction() + " " + step.getItem().getBuild();
    // The steps run opposite to the list above, since the last step of a history names the current
    // build. The untracked 3.0 becomes the initial install, and 2.0 ends up last.
    EXPECT_EQ(recorded, (QStringList { "install 3.0", "update 1.0", "update 2.0" }));
    // 1.0 is both the history's previous build and on disk.
    ASSERT_TRUE(entry.getInstantRollbackItem().has_value());
    EXPECT_EQ(*entry.getInstantRollbackItem(), b1);
    // The two ways back exclude each other: with the previous build still on disk, nothing has to
    // be downloaded.
    EXPECT_FALSE(entry.getDowngradeItem().has_value());
    const QJsonObject page = entry.toJSON(nullptr);
    EXPECT_TRUE(page.contains("instant_rollback"));
    EXPECT_FALSE(page.contains("downgrade"));
}

// The previous build comes from the history, and the disk decides how to return to it: an instant
// rollback if it is still installed, otherwise a downgrade that installs it again.
TEST_F(LocalEntryTest, RollbackOnDiskOrDowngradeFromTheHistory)
{
    const LocalFeedItem b1 = managedItem(root(), "ch-0", { "tool", "1.0" });
    const LocalFeedItem b2 = managedItem(root(), "ch-0", { "tool", "2.0" });
    history.addHistoryEntry(b1, InstallationHistoryEntry::INSTALL, QDateTime::currentDateTime());
    // Written after the install step, which makes 2.0 the current build and 1.0 the previous one.
    history.addHistoryEntry(b2, InstallationHistoryEntry::UPDATE, QDateTime::currentDateTime());

    LocalEntrySetup onlyCurrent;
    onlyCurrent.items = { b2 };
    onlyCurrent.settings = channelSettings({ "tool", 1 });
    const ApplicationManagerModelLocalEntry downgrade = buildLocalEntry(onlyCurrent, history);
    EXPECT_FALSE(downgrade.getInstantRollbackItem().has_value());
    ASSERT_TRUE(downgrade.getDowngradeItem().has_value());
    EXPECT_EQ(downgrade.getDowngradeItem()->getRemoteItem().getBuild(), "1.0");
    EXPECT_EQ(downgrade.getDowngradeItem()->getChannel().getChannelId(), "ch-0");
    // A downgrade uses the full package; no patch chain is offered for going back.
    EXPECT_FALSE(downgrade.getDowngradeItem()->getPatches().has_value());
    const QJsonObject page = downgrade.toJSON(nullptr);
    EXPECT_EQ(page.value("downgrade").toObject().value("feed_item").toObject().value("build").toString(), "1.0");
    EXPECT_FALSE(page.contains("instant_rollback"));

    LocalEntrySetup both = onlyCurrent;
    both.items = { b1, b2 };
    const ApplicationManagerModelLocalEntry instant = buildLocalEntry(both, history);
    // 1.0 is listed first in the setup, yet 2.0 is the root, because the history's last step
    // outranks the order of the items.
    EXPECT_EQ(instant.getLocalItem(), b2);
    EXPECT_TRUE(instant.getInstantRollbackItem().has_value());
    EXPECT_FALSE(instant.getDowngradeItem().has_value());

    // A channel without a filter looks for neither.
    LocalEntrySetup legacy = both;
    // Only the filter is taken away; the builds and the history are those that gave a rollback
    // just above.
    legacy.settings = QJsonObject();
    const ApplicationManagerModelLocalEntry old = buildLocalEntry(legacy, history);
    EXPECT_TRUE(old.isLegacy());
    EXPECT_FALSE(old.getInstantRollbackItem().has_value() || old.getDowngradeItem().has_value());
}

// includeLocalItem() accepts a build only if both type and channel match, and its result says
// whether the build was taken. A refused build can still change the entry: one of the same type
// shows that another channel of the type exists.
TEST_F(LocalEntryTest, TakesOnlyItsOwnChannelsBuilds)
{
    ApplicationManagerModelLocalEntry entry(managedItem(root(), "ch-0", { "tool", "1.0" }));
    EXPECT_TRUE(entry.isOnlyChannelOfType());
    EXPECT_FALSE(entry.includeLocalItem(managedItem(root(), "ch-0", { "other", "1.0" })));
    // A refused build of another type leaves the flag alone.
    EXPECT_TRUE(entry.isOnlyChannelOfType());
    EXPECT_TRUE(entry.includeLocalItem(managedItem(root(), "ch-0", { "tool", "2.0" })));
    // Same type, but its channel is LOCAL0.5 and not ch-0. It is refused and yet clears the flag.
    EXPECT_FALSE(entry.includeLocalItem(detectedItem(root(), { "tool", "0.5" })));
    EXPECT_FALSE(entry.isOnlyChannelOfType());
    // The first build and the accepted 2.0; neither refused build was kept.
    EXPECT_EQ(entry.getInstalledItems().size(), 2);

    // The root of a detected channel is its first build; no history is written.
    ApplicationManagerModelLocalEntry found(detectedItem(root(), { "tool", "0.5" }));
    found.setRootFeedItem(history);
    EXPECT_EQ(found.getLocalItem().getBuild(), "0.5");
    EXPECT_TRUE(history.getHistory().isEmpty());
}

// Items named in "ordering" come first, in that order, and the rest follow in the order they were
// given.
TEST_F(LocalEntryTest, OpenItemsFollowTheChannelsOrdering)
{
    auto item = [&](const QString& build) { return managedItem(root(), "ch-0", { "tool", build }); };
    const QList<LocalFeedItem> items { item("a"), item("b"), item("c"), item("d") };
    LocalEntrySetup setup;
    setup.items = { items.first() };
    setup.settings = channelSettings({ "tool", 1 });
    // Only the first and last elements name open items, c and a. Between them are an unknown path,
    // an object without a path, an empty path and a plain text, all of which must be passed over
    // without ending the list.
    setup.settings.insert("ordering",
        QJsonArray { QJsonObject { { "path", items[2].getApplicationDir() } }, QJsonObject { { "path", "/nowhere" } }, QJsonObject(),
            QJsonObject { { "path", "" } }, "text", QJsonObject { { "path", items[0].getApplicationDir() } } });
    setup.openItems = items;
    const ApplicationManagerModelLocalEntry entry = buildLocalEntry(setup, history);
    // c and a come from the ordering; b and d keep their relative order behind them.
    EXPECT_EQ(entry.getOpenItems(), (QList<LocalFeedItem> { items[2], items[0], items[1], items[3] }));

    // The activation item is found by its page form, whole.
    const QJsonObject pageItem = ApplicationManagerModelJSON::generateLocalItem(items[1]);
    const std::optional<LocalFeedItem> activated = entry.findActivateItem(pageItem);
    ASSERT_TRUE(activated.has_value());
    EXPECT_EQ(*activated, items[1]);
    // Only the name differs and the install path is unchanged, so a match by directory would still
    // succeed. Activation compares the whole entry, so a page holding outdated data finds nothing.
    QJsonObject changed = pageItem.value("feed_item").toObject();
    changed.insert("name", "renamed");
    EXPECT_FALSE(entry.findActivateItem({ { "feed_item", changed } }).has_value());
    EXPECT_FALSE(entry.findActivateItem(QJsonObject()).has_value());
}

// Unlike the search for an activation item, matchesJSON() looks at the install path alone, so a
// page object with outdated details still finds its channel.
TEST_F(LocalEntryTest, MatchesToolObjectsByInstallDirectory)
{
    LocalEntrySetup setup;
    setup.items = { managedItem(root(), "ch-0", { "tool", "1.0" }) };
    setup.settings = channelSettings({ "tool", 1 });
    const ApplicationManagerModelLocalEntry entry = buildLocalEntry(setup, history);
    const QJsonObject page = entry.toJSON(nullptr);
    EXPECT_TRUE(entry.matchesJSON(page));
    EXPECT_TRUE(entry.matchesJSON({ { "feed_item", QJsonObject { { "system-install-path", entry.getLocalItem().getInstallDir() } } } }));
    EXPECT_FALSE(entry.matchesJSON({ { "feed_item", QJsonObject { { "system-install-path", root() + "/other" } } } }));
    // A "feed_item" that is not an object has no install path and counts as no match.
    EXPECT_FALSE(entry.matchesJSON({ { "feed_item", "tool" } }));
    // The key is the entry's own, but it plays no part in matching.
    EXPECT_FALSE(entry.matchesJSON({ { "key", page.value("key") } }));
}

TEST_F(LocalEntryTest, PageOrderByOrderingIndexThenNameThenChannel)
{
    // The ordering has separate "local" and "manual" lists. Entries in the first rank before those
    // in the second, and a tool in neither list ranks after both.
    const SelfSettings ordering(QJsonObject { { "ordering",
        QJsonObject { { "local", QJsonArray { QJsonObject { { "application_id", "zeta" }, { "channel_id", "ch-0" } } } },
            { "manual", QJsonArray { QJsonObject { { "application_id", "beta" }, { "channel_id", "LOCAL2.0" } } } } } } });
    // The name has to be changed in the JSON before the item is built from it again. The index is
    // looked up with the item's type and channel id, so the same type in another channel can rank
    // differently.
    auto entryOf = [&](const LocalFeedItem& item, const QString& name) {
        QJsonObject object = item.getFeedItem().toJson(false);
        object.insert("name", name);
        ApplicationManagerModelLocalEntry entry { LocalFeedItem(RemoteFeedItem(object)) };
        entry.setIndex(ordering.getOrderingIndex(item.getApplicationType(), item.getChannelId()));
        // Picks the entry's current build, from which a name for the comparison can be taken.
        entry.setRootFeedItem(history);
        return entry;
    };
    const auto zeta = entryOf(managedItem(root(), "ch-0", { "zeta", "1.0" }), "Zeta");
    // Its name sorts before "Zeta", so the first row passes only if the ordering index is looked
    // at before the name.
    const auto betaFound = entryOf(detectedItem(root(), { "beta", "2.0" }), "Beta");
    // Written in lower case on purpose: a plain comparison would put "Gamma" before "alpha", and
    // it would not see "alpha" and "Alpha" as the same name.
    const auto alpha0 = entryOf(managedItem(root(), "ch-0", { "alpha", "1.0" }), "alpha");
    const auto alpha1 = entryOf(managedItem(root(), "ch-1", { "alpha", "1.0" }), "Alpha");
    const auto gamma = entryOf(managedItem(root(), "ch-0", { "gamma", "1.0" }), "Gamma");
    // For two detected builds of one name the channel rule is turned round: LOCAL2.0 goes before
    // LOCAL1.0, although its id is the greater one.
    const auto found1 = entryOf(detectedItem(root(), { "alpha", "1.0" }), "Alpha");
    const auto found2 = entryOf(detectedItem(root(), { "alpha", "2.0" }), "Alpha");
    const struct {
        const char* name;
        ApplicationManagerModelLocalEntry a;
        ApplicationManagerModelLocalEntry b;
        bool aFirst;
    } rows[] = {
        { "listed local before listed manual", zeta, betaFound, true },
        { "listed before unlisted", betaFound, alpha0, true },
        { "unlisted after listed", gamma, zeta, false },
        { "unlisted by lower-cased name", alpha0, gamma, true },
        { "same name, lesser channel id first", alpha0, alpha1, true },
        { "same name, greater channel id second", alpha1, alpha0, false },
        { "two detected: the later build first", found2, found1, true },
        { "two detected, reversed", found1, found2, false },
    };
    // Several pairs are checked in both directions, because sorting needs a comparison that never
    // puts both of two entries first.
    for (const auto& row : rows)
        EXPECT_EQ(ApplicationManagerModelLocalEntry::compareForFeed(row.a, row.b), row.aFirst) << row.name;
}
