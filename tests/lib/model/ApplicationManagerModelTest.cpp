/*
 * Checks the application page model from three sides: how entries are split into the page's lists,
 * how single entries are found again, and how the page is written as an object and as text. Tests
 * with contents build entries through the fixture, hand them to a const model and compare its page
 * with an expected one. Where running actions matter, a test subscribes a progress, reads the
 * page, deletes the progress and waits until the pending action is gone before reading again. The
 * object from toJSON is the yardstick for toJsonText, so a change to one has to be made in both.
 */
#include "model/ApplicationManagerModel.h"

#include "ModelFixtures.h"

#include "foundation/ActionProgress.h"
#include "foundation/FileUtils.h"
#include "foundation/ProgressManager.h"
#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerDiskSize.h"
#include "packages/ApplicationPendingActions.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ApplicationManagerModel, EmptyModelHasAllSevenKeys)
{
    ApplicationManagerDiskSize diskSize;
    const QJsonObject page = ApplicationManagerModel().toJSON(nullptr, &diskSize);
    // The whole object is compared, so a key left out for an empty list fails just as an extra one
    // does. Without pending actions there is no "progress" key, and is_removing is still written,
    // as false.
    EXPECT_EQ(page,
        (QJsonObject {
            { "default_updates", QJsonObject { { "count", 0 } } },
            { "old_versions", QJsonObject { { "size", humanFileSize(0, 1) }, { "is_removing", false } } },
            { "local", QJsonArray() },
            { "manual", QJsonArray() },
            { "remote", QJsonArray() },
            { "remote_other", QJsonArray() },
            { "projects", QJsonArray() },
        }));
    EXPECT_EQ(diskSize.getSize(), 0);
}

namespace {

// Holds the temporary directory and the history that the entries of one test share. Each test gets
// a fresh pair, so nothing recorded for one test's channels reaches another.
class ModelTest : public ::testing::Test {
protected:
    ModelTest()
        : history(LocalApplicationsHistory::fromFile(dir.filePath(".history.json")))
    {
    }

    // Runs one item through buildLocalEntry with the fixture's shared history. The offered builds
    // are what can give the entry a default update; with the empty default it has none.
    ApplicationManagerModelLocalEntry local(const LocalFeedItem& item, const QList<RemoteFeedItem>& offered = {})
    {
        LocalEntrySetup setup;
        setup.items = { item };
        // A detected item keeps the setup's own settings; any other item gets a filter for its own
        // type.
        if (!item.isDetected())
            setup.settings = channelSettings({ item.getApplicationType(), 1 });
        setup.offered = offered;
        return buildLocalEntry(setup, history);
    }

    static ApplicationManagerModelRemoteEntry remote(const QString& type)
    {
        // The build is fixed at 9.0. RowProgressFollowsTheActionsOnOneModel subscribes an action
        // for "fresh" 9.0 and expects it on the row made here, so the two must change together.
        ApplicationManagerModelRemoteEntry entry(feedItem({ type, "9.0" }));
        entry.sortItems();
        return entry;
    }

    static QStringList keysOf(const QJsonArray& objects)
    {
        // Keeps the order of the rows, so comparisons check order as well as content. A row
        // without a key adds an empty string instead of being passed over.
        QStringList keys;
        for (const QJsonValue& object : objects)
            keys << object.toObject().value("key").toString();
        return keys;
    }

    // Must stay declared before history: members are initialised in the order of declaration, and
    // the history's file name is taken from this directory.
    QTemporaryDir dir;
    LocalApplicationsHistory history;
};

} // namespace

TEST_F(ModelTest, SplitsEntriesIntoThePagesLists)
{
    Project project("demo", "/work/demo", "~/demo", QString(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    // The detected "found" sits between the two managed entries, so the lists below also show that
    // splitting keeps the model's order on either side. "found" and "managed" appear both as local
    // and as remote entries; "fresh" is remote only.
    const ApplicationManagerModel model(
        { local(managedItem(dir.path(), "ch-0", { "managed", "1.0" }), { feedItem({ "managed", "2.0" }) }),
            local(detectedItem(dir.path(), { "found", "1.0" })), local(managedItem(dir.path(), "ch-1", { "managed", "1.0" })) },
        { remote("fresh"), remote("found"), remote("managed") }, { ApplicationManagerModelProjectEntry(project) });

    const QJsonObject page = model.toJSON(nullptr, nullptr);
    EXPECT_EQ(keysOf(page.value("local").toArray()), (QStringList { "local-managed-ch-0", "local-managed-ch-1" }));
    EXPECT_EQ(keysOf(page.value("manual").toArray()), QStringList { "local-found-LOCAL1.0" });
    // A remote entry whose type is already on the machine, managed or detected, goes to
    // remote_other. That leaves "fresh" alone in remote.
    EXPECT_EQ(keysOf(page.value("remote").toArray()), QStringList { "new-fresh" });
    EXPECT_EQ(keysOf(page.value("remote_other").toArray()), (QStringList { "new-found", "new-managed" }));
    EXPECT_EQ(keysOf(page.value("projects").toArray()), QStringList { "project-/work/demo" });
    // Of the two "managed" channels only ch-0 was offered 2.0 over its 1.0, so one update is
    // counted. ch-1 has the same type but got no offer.
    EXPECT_EQ(page.value("default_updates").toObject(), (QJsonObject { { "count", 1 } }));
    // With no disk size passed, the page shows the same text as for a size of zero.
    EXPECT_EQ(page.value("old_versions").toObject().value("size").toString(), humanFileSize(0, 1));
    EXPECT_EQ(model.getDefaultUpdatesCount(), 1);
    // Unlike the page, this list is not split: the detected item stays at index 1, between ch-0
    // and ch-1.
    EXPECT_EQ(model.getLocalItems().size(), 3);
    EXPECT_EQ(model.getLocalItems()[1].getChannelId(), "LOCAL1.0");
}

TEST_F(ModelTest, LookupsTakeTheFirstMatchInModelOrder)
{
    // Two entries of one install directory: the page object of the first
    // names both.
    const LocalFeedItem item = managedItem(dir.path(), "ch-0", { "tool", "1.0" });
    // The second entry is rebuilt from the first one's feed description with just the name
    // changed. The entries can thus be told apart while their page objects lead to the same match.
    QJsonObject renamed = item.getFeedItem().toJson(false);
    renamed.insert("name", "Second");
    const ApplicationManagerModelLocalEntry first = local(item);
    const ApplicationManagerModelLocalEntry second = local(LocalFeedItem(RemoteFeedItem(renamed)));
    Project project("demo", "/work/demo", "~/demo", QString(), QDateTime());
    const ApplicationManagerModel model({ first, second, local(managedItem(dir.path(), "ch-1", { "tool", "1.0" })) },
        { remote("tool"), remote("other") }, { ApplicationManagerModelProjectEntry(project) });

    // The page object comes from the second entry, yet the first is returned: the changed name
    // plays no part in the match, and the earlier entry wins.
    const std::optional<ApplicationManagerModelLocalEntry> byPage = model.findLocalEntry(second.toJSON(nullptr));
    ASSERT_TRUE(byPage.has_value());
    EXPECT_EQ(*byPage, first);
    const std::optional<ApplicationManagerModelLocalEntry> byChannel = model.findLocalEntry("tool", "ch-1");
    ASSERT_TRUE(byChannel.has_value());
    EXPECT_EQ(byChannel->getChannelId(), "ch-1");
    // Channel ids are compared with regard to case.
    EXPECT_FALSE(model.findLocalEntry("tool", "CH-1").has_value());
    // An empty feed item must match nothing rather than fall back to the first entry.
    EXPECT_FALSE(model.findLocalEntry(QJsonObject { { "feed_item", QJsonObject() } }).has_value());

    // The type alone is not enough to find a remote entry. The object has to say isInstalled false
    // as well, which is why the lookup without that key, a few lines below, finds nothing.
    const std::optional<ApplicationManagerModelRemoteEntry> remoteEntry
        = model.findRemoteEntry({ { "isInstalled", false }, { "application_type", "other" } });
    ASSERT_TRUE(remoteEntry.has_value());
    EXPECT_EQ(remoteEntry->getApplicationType(), "other");
    EXPECT_FALSE(model.findRemoteEntry({ { "application_type", "other" } }).has_value());

    // The key must match in full; "project-/work" is a prefix of the real key and finds nothing.
    EXPECT_TRUE(model.findProjectEntry({ { "key", "project-/work/demo" } }).has_value());
    EXPECT_FALSE(model.findProjectEntry({ { "key", "project-/work" } }).has_value());
}

TEST_F(ModelTest, ProgressOfUpdateAllAndPurge)
{
    ProgressManager progressManager(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progressManager);
    const ApplicationManagerModel model(
        { local(managedItem(dir.path(), "ch-0", { "tool", "1.0" }), { feedItem({ "tool", "2.0" }) }) }, {}, {});

    // The two actions show differently on the page: update-all puts its title under "progress" as
    // "workitem", while the purge only turns is_removing to true.
    ActionProgress* updateAll = progressManager.createProgress("Updating all tools", ActionProgress::NORMAL, true);
    ActionProgress* purge = progressManager.createProgress("Removing old builds", ActionProgress::HIDDEN, false);
    ASSERT_TRUE(pendingActions.subscribeUpdateAll(updateAll).has_value());
    ASSERT_TRUE(pendingActions.subscribePurgeOld(purge).has_value());
    QJsonObject page = model.toJSON(&pendingActions, nullptr);
    const QJsonObject defaultUpdates = page.value("default_updates").toObject();
    EXPECT_EQ(defaultUpdates.value("count"), QJsonValue(1));
    EXPECT_EQ(defaultUpdates.value("progress").toObject().value("workitem").toString(), "Updating all tools");
    EXPECT_EQ(page.value("old_versions").toObject().value("is_removing"), QJsonValue(true));

    // Deleting a progress ends its action. The test polls until both are gone, because the page
    // read below would otherwise depend on when the removal happens.
    delete updateAll;
    delete purge;
    ASSERT_TRUE(waitUntil([&] {
        return !pendingActions.isUnderPugreOldVersionsProgress().has_value() && !pendingActions.isUnderUpdateAllProgress().has_value();
    }));
    page = model.toJSON(&pendingActions, nullptr);
    // The comparison covers the whole object, so the "progress" key has to disappear and not
    // merely become empty.
    EXPECT_EQ(page.value("default_updates").toObject(), (QJsonObject { { "count", 1 } }));
    EXPECT_EQ(page.value("old_versions").toObject().value("is_removing"), QJsonValue(false));
}

// The rows' objects are made once per model; a running action's progress is
// laid over its own row on every request, and only there.
TEST_F(ModelTest, RowProgressFollowsTheActionsOnOneModel)
{
    ProgressManager progressManager(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progressManager);
    const LocalFeedItem installed = managedItem(dir.path(), "ch-0", { "managed", "1.0" });
    const ApplicationManagerModel model(
        { local(installed), local(managedItem(dir.path(), "ch-1", { "managed", "1.0" })) }, { remote("fresh"), remote("other") }, {});
    // Taken with the pending actions passed but none subscribed, this page is the baseline for the
    // rest of the test.
    const QJsonObject before = model.toJSON(&pendingActions, nullptr);

    // This form of subscribe creates the progress itself and returns it, so the test has to delete
    // it later. The one for "fresh" is created first and then handed over.
    const std::optional<ActionProgress*> updating = pendingActions.subscribe(installed, "Updating managed", ActionProgress::NORMAL, true);
    ActionProgress* installing = progressManager.createProgress("Installing fresh", ActionProgress::NORMAL, false);
    ASSERT_TRUE(updating.has_value());
    ASSERT_TRUE(pendingActions.subscribe(feedItem({ "fresh", "9.0" }), installing).has_value());
    const QJsonObject during = model.toJSON(&pendingActions, nullptr);
    const auto progressOf = [](const QJsonObject& page, const char* list, int row) {
        return page.value(list).toArray().at(row).toObject().value("progress").toObject().value("workitem").toString();
    };
    EXPECT_EQ(progressOf(during, "local", 0), "Updating managed");
    EXPECT_EQ(progressOf(during, "remote", 0), "Installing fresh");
    // Removes "progress" from the first row of both lists and puts the rows into a copy of the
    // earlier page. Equality then shows that those rows changed in nothing else, and that the
    // second rows, such as ch-1 with the same type and build, got no progress.
    QJsonObject expected = before;
    for (const char* list : { "local", "remote" }) {
        QJsonArray rows = during.value(list).toArray();
        QJsonObject first = rows.at(0).toObject();
        first.remove("progress");
        rows.replace(0, first);
        expected.insert(list, rows);
    }
    EXPECT_EQ(expected, before);
    // The actions are still running here. Leaving them out must give rows without progress, which
    // fails if an earlier request wrote its progress into the rows kept by the model.
    EXPECT_EQ(model.toJSON(nullptr, nullptr), model.toJSON(nullptr, nullptr));
    EXPECT_FALSE(model.toJSON(nullptr, nullptr).value("local").toArray().at(0).toObject().contains("progress"));

    delete *updating;
    delete installing;
    ASSERT_TRUE(waitUntil([&] { return !pendingActions.isUnderProgress(installed).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !pendingActions.isUnderProgress(feedItem({ "fresh", "9.0" })).has_value(); }));
    EXPECT_EQ(model.toJSON(&pendingActions, nullptr), before);
}

// The page text is put together from texts made once per build and per row;
// it must stay the text Qt writes for the page object, with and without
// running actions, for entries with several builds, installed builds, a
// detected tool and names that need escaping.
TEST_F(ModelTest, PageTextIsTheTextOfThePageObject)
{
    ProgressManager progressManager(nullptr, 1000);
    ApplicationPendingActions pendingActions(&progressManager);
    ApplicationManagerDiskSize diskSize;
    const LocalFeedItem installed = managedItem(dir.path(), "ch-0", { "managed", "1.0" });
    QJsonObject oddEntry = feedEntry({ "odd", "2.0", 2, 3 });
    // Mixes quotes, a backslash, a newline, a tab, a closing tag and non-ASCII letters. The last
    // of the letters lies outside the basic plane, so a QString holds it as a surrogate pair.
    oddEntry.insert("name", QString::fromUtf8("\"\u00fcn\u00ef\" \u65e5\u672c \U0001F600 </script>\\\n\t"));
    // 1e21 is beyond the range of a 64-bit integer (about 9.2e18), so the text must also agree
    // with Qt on how large doubles are written.
    oddEntry.insert("size_hint", 1e21);
    ApplicationManagerModelRemoteEntry several { RemoteFeedItem(oddEntry) };
    // 2.0 is the entry's first build; 1.0 and 3.0 are added around it and then sorted, so the row
    // has several builds. The installed mark is set on 1.0 after sorting.
    several.includeRemoteItem(feedItem({ "odd", "1.0", 1, 1 }));
    several.includeRemoteItem(feedItem({ "odd", "3.0", 3, 4 }));
    several.sortItems();
    several.markInstalledBuild("1.0");
    const ApplicationManagerModel model(
        { local(installed), local(detectedItem(dir.path(), { "found", "1.0" })) }, { remote("fresh"), several, remote("managed") }, {});
    const auto textOf = [](const QJsonObject& page) { return QJsonDocument(page).toJson(QJsonDocument::Compact); };

    EXPECT_EQ(model.toJsonText(nullptr, &diskSize), textOf(model.toJSON(nullptr, &diskSize)));
    EXPECT_EQ(model.toJsonText(&pendingActions, nullptr), textOf(model.toJSON(&pendingActions, nullptr)));
    const std::optional<ActionProgress*> updating = pendingActions.subscribe(installed, "Updating managed", ActionProgress::NORMAL, true);
    ActionProgress* installing = progressManager.createProgress("Installing \"odd\"", ActionProgress::NORMAL, false);
    ASSERT_TRUE(updating.has_value());
    ASSERT_TRUE(pendingActions.subscribe(several.getRootItem(), installing).has_value());
    const QByteArray during = model.toJsonText(&pendingActions, nullptr);
    EXPECT_EQ(during, textOf(model.toJSON(&pendingActions, nullptr)));
    EXPECT_TRUE(during.contains("Updating managed"));
    // The title's quotes must arrive escaped: the page text holds a backslash before each of them.
    EXPECT_TRUE(during.contains("Installing \\\"odd\\\""));
    EXPECT_EQ(ApplicationManagerModel().toJsonText(nullptr, nullptr), textOf(ApplicationManagerModel().toJSON(nullptr, nullptr)));

    delete *updating;
    delete installing;
    ASSERT_TRUE(waitUntil([&] { return !pendingActions.isUnderProgress(installed).has_value(); }));
    // Once the action on the local row has ended, the text must equal one made with no actions at
    // all, so no progress may remain in the stored texts.
    EXPECT_EQ(model.toJsonText(&pendingActions, nullptr), model.toJsonText(nullptr, nullptr));
}

// A rebuilt model takes over the rows the page shows alike in the model it
// replaces; its page must still be what a model made on its own shows, for
// rows kept, changed (another build, another installed build, another
// offered update) and new or gone.
TEST_F(ModelTest, PageOfAModelPreparedAfterAnotherIsItsOwn)
{
    ApplicationManagerDiskSize diskSize;
    const LocalFeedItem installed = managedItem(dir.path(), "ch-0", { "managed", "1.0" });
    // The first build creates the entry and the rest are included from index 1 on, so the list
    // must not be empty. An empty installedBuild leaves the entry unmarked.
    const auto remoteOf = [](const QString& type, const QList<const char*>& builds, const QString& installedBuild = QString()) {
        ApplicationManagerModelRemoteEntry entry(feedItem({ type, builds.first() }));
        for (int i = 1; i < builds.size(); ++i)
            entry.includeRemoteItem(feedItem({ type, builds.at(i) }));
        entry.sortItems();
        if (!installedBuild.isEmpty())
            entry.markInstalledBuild(installedBuild);
        return entry;
    };
    const ApplicationManagerModel previous({ local(installed, { feedItem({ "managed", "2.0" }) }) },
        { remoteOf("kept", { "1.0", "2.0" }), remoteOf("rebuilt", { "1.0" }), remoteOf("managed", { "2.0" }, "1.0"),
            remoteOf("gone", { "1.0" }) },
        {});
    // Called for its effect alone: the old model has already written its page when the new ones
    // take over from it.
    previous.toJsonText(nullptr, &diskSize);

    // Against the previous model, "kept" stays as it was, "rebuilt" gains 1.1, "managed" moves
    // from 2.0 to 3.0, "gone" disappears and "new" arrives. The last model keeps the builds of
    // "managed" but marks 2.0 as installed instead of 1.0.
    const QList<QPair<const char*, ApplicationManagerModel>> nextModels {
        { "the same entries", previous },
        { "changes in each kind of row",
            ApplicationManagerModel({ local(installed, { feedItem({ "managed", "3.0" }) }) },
                { remoteOf("kept", { "1.0", "2.0" }), remoteOf("rebuilt", { "1.0", "1.1" }), remoteOf("managed", { "3.0" }, "1.0"),
                    remoteOf("new", { "1.0" }) },
                {}) },
        { "another installed build", ApplicationManagerModel({}, { remoteOf("managed", { "2.0" }, "2.0") }, {}) },
    };
    for (const auto& next : nextModels) {
        SCOPED_TRACE(next.first);
        // Both models are built afresh from the same entries, and only the second is told of the
        // previous one. Any difference between their pages therefore comes from rows taken over
        // wrongly.
        const ApplicationManagerModel own(next.second.getLocalEntries(), next.second.getRemoteEntries(), {});
        const ApplicationManagerModel prepared(next.second.getLocalEntries(), next.second.getRemoteEntries(), {});
        // Has to come before the first request for the page, so that the comparison below sees the
        // rows that were taken over.
        prepared.preparePageJson(previous);
        EXPECT_EQ(prepared.toJsonText(nullptr, &diskSize), own.toJsonText(nullptr, &diskSize));
        EXPECT_EQ(prepared.toJSON(nullptr, &diskSize), own.toJSON(nullptr, &diskSize));
        EXPECT_EQ(prepared.getDefaultUpdatesCount(), own.getDefaultUpdatesCount());
    }
}
