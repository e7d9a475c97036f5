/*
 * Checks how feed builds, patches, installed channels and detected tools become one model: the
 * order of the channels, the promotion for uninstall, the settings sections and the first expiry.
 * Most tests make a fresh builder over the fixture's shared settings, channel settings and
 * histories, then look at the entries. The last test keeps one builder through a run of changes
 * and compares each of its models, written out as JSON, with that of a new builder told to scan
 * the whole feed. Its steps build on one another, so their order matters.
 */
#include "model/ApplicationManagerModelBuilder.h"

#include "ModelFixtures.h"
#include "desktop/SettingsSeams.h"
#include "foundation/SettingsManager.h"
#include "foundation/SettingsModelSectionProvider.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "model/ApplicationManagerModel.h"
#include "support/MessageRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Answers the same for every tool.
class FixedProvider : public SettingsModelSectionProvider {
public:
    // The answer has three forms that the builder must tell apart: a section, success without a
    // section, and an error.
    FixedProvider(QString name, Result<std::optional<QJsonObject>> answer)
        : m_name(std::move(name))
        , m_answer(std::move(answer))
    {
    }
    QString sectionName() const override { return m_name; }
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem&) override { return m_answer; }
    Result<void> applyModelSettingsSection(const QJsonObject&, const LocalFeedItem&) override { return valueResult(); }

private:
    QString m_name;
    Result<std::optional<QJsonObject>> m_answer;
};

// A builder's inputs as a check for updates and the user change them.
struct World {
    // The steps of the last test change these lists in place, and both builders then read the same
    // state.
    QList<RemoteFeedItem> feed;
    QList<RemotePatchItem> patches;
    QList<LocalFeedItem> installed;
    QList<LocalFeedItem> detected;
};

// Every entry and field the model shows or acts on: the page's whole form,
// each entry's own form, the remote builds with the patch chain each
// installs with, and the first expiry.
QJsonObject everythingOf(const ApplicationManagerModel& model)
{
    // The entries go into arrays, which keep their order, so two models that hold the same entries
    // in another order come out different.
    QJsonArray locals;
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries())
        locals.append(entry.toJSON(nullptr));
    QJsonArray remotes;
    for (const ApplicationManagerModelRemoteEntry& entry : model.getRemoteEntries()) {
        QJsonArray builds;
        for (const RemoteFeedItem& item : entry.getRemoteItems()) {
            QJsonArray chain;
            // Asks how the build would be installed with no local channel given.
            const std::optional<InstallItem> install = entry.findInstallItem(LocalChannel(), item);
            // A build without patches is written with an empty chain, so a chain that one builder
            // finds and the other misses shows up as a difference.
            if (install.has_value() && install->getPatches().has_value()) {
                for (const RemotePatchItem& patch : install->getPatches()->getPatches())
                    chain.append(patch.toJson());
            }
            builds.append(QJsonObject { { "item", item.toJson(false) }, { "patches", chain } });
        }
        remotes.append(
            QJsonObject { { "entry", entry.toJSON(nullptr) }, { "root", entry.getRootItem().toJson(false) }, { "builds", builds } });
    }
    // A model without an expiry has an invalid date, which toString turns into an empty string, so
    // this case is compared as well.
    return QJsonObject {
        { "page", model.toJSON(nullptr, nullptr) },
        { "locals", locals },
        { "remotes", remotes },
        { "firstExpiry", model.firstExpiry().toString(Qt::ISODateWithMs) },
    };
}

RemoteFeedItem feedBuild(
    const EntrySpec& shape, const QString& name = {}, const QStringList& supersedes = {}, const QDateTime& expires = {})
{
    // Optional fields are written only when given: an empty name, an empty supersedes list or an
    // invalid date leaves its key out of the entry altogether.
    QJsonObject entry = feedEntry(shape);
    if (!name.isEmpty())
        entry.insert("name", name);
    if (!supersedes.isEmpty())
        entry.insert("supersedes", QJsonArray::fromStringList(supersedes));
    if (expires.isValid())
        entry.insert("expires", expires.toString(Qt::ISODateWithMs));
    return RemoteFeedItem(entry);
}

// Builds of three qualities and two major versions, some of which another
// build of the same quality and major version hides.
QList<RemoteFeedItem> tool(const QString& type, int newest, const QString& name = {}, const QStringList& supersedes = {})
{
    QList<RemoteFeedItem> builds;
    // Counts down over six builds, newest first. With newest 20 these are 20 to 15; the remainders
    // give build 20 the values 3 and 1, build 19 the values 2 and 2, and build 18 the values 1 and
    // 1.
    for (int build = newest; build > newest - 6; --build)
        builds << feedBuild({ type, QString::number(build), 1 + build % 3, 1 + build % 2 }, name, supersedes);
    return builds;
}

QList<RemoteFeedItem> withoutType(const QList<RemoteFeedItem>& feed, const QString& type)
{
    // What stays keeps its order. A step that removes a tool and adds it again with + therefore
    // also moves it to the end of the feed.
    QList<RemoteFeedItem> kept;
    for (const RemoteFeedItem& item : feed) {
        if (item.getApplicationType() != type)
            kept << item;
    }
    return kept;
}

class ModelBuilderTest : public ::testing::Test {
protected:
    ApplicationManagerModel build(const QList<LocalFeedItem>& installed, const QList<LocalFeedItem>& detected,
        const QList<SettingsModelSectionProvider*>& providers = {})
    {
        // A new builder for each call, so nothing scanned for an earlier model can reach this one.
        // The settings, channel settings and histories belong to the fixture and do carry over
        // between calls within a test.
        ApplicationManagerModelBuilder builder(&settings, &channelSettings, &histories);
        // The feed, the patches and the projects are empty, so the local entries come from the
        // installed and detected lists alone. The detected list fills two parameters.
        return builder.buildModel({}, {}, installed, detected, detected, {}, providers);
    }

    static QStringList channelsOf(const ApplicationManagerModel& model)
    {
        QStringList channels;
        // Writes an entry as type/channel and adds " promote" when the model suggests uninstalling
        // it, so one string list checks both the order and the flag.
        for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries())
            channels << entry.getApplicationType() + "/" + entry.getChannelId() + (entry.getPromoteUninstall() ? " promote" : "");
        return channels;
    }

    QTemporaryDir dir;
    // Must come after dir, because its file path is taken from that folder while the members are
    // being initialised.
    SettingsManager settings { dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams() };
    ChannelSettingsManager channelSettings;
    LocalApplicationsHistoryHolder histories;
};

} // namespace

TEST_F(ModelBuilderTest, DetectedToolIsPromotedForUninstallOnlyBesideAManagedChannel)
{
    const QString root = dir.path();
    // "Managed" is both installed and detected, "Found" is detected twice and not installed. The
    // promotion may therefore appear on the detected "Managed" alone.
    const ApplicationManagerModel model = build({ managedItem(root, "ch-0", { "Managed", "2.0" }) },
        { detectedItem(root, { "Managed", "1.0" }), detectedItem(root, { "Found", "1.0" }), detectedItem(root, { "Found", "3.0" }) });

    QStringList channels = channelsOf(model);
    // Sorted because this test is about which entries exist and how they are marked, not about
    // their order.
    channels.sort();
    EXPECT_EQ(channels, QStringList({ "Found/LOCAL1.0", "Found/LOCAL3.0", "Managed/LOCAL1.0 promote", "Managed/ch-0" }));
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries())
        EXPECT_EQ(entry.getOpenItems(), QList<LocalFeedItem> { entry.getLocalItem() }) << qPrintable(entry.getChannelId());
}

TEST_F(ModelBuilderTest, UserOrderingComesFirstAndUnlistedChannelsLast)
{
    // The ordering names ch-1 before ch-0, the reverse of the order in which the two channels are
    // passed in, so the result can only come from the user's setting.
    settings.updateSettings([](SelfSettings& s) {
        s.addItemToOrdering("Zeta", "ch-1", true, "local");
        s.addItemToOrdering("Zeta", "ch-0", true, "local");
    });
    const QString root = dir.path();
    const ApplicationManagerModel model
        = build({ managedItem(root, "ch-0", { "Alpha", "1.0" }), managedItem(root, "ch-0", { "Zeta", "1.0" }),
                    managedItem(root, "ch-1", { "Zeta", "1.0" }), managedItem(root, "ch-0", { "Beta", "1.0" }) },
            {});
    // "Alpha" is passed in first, yet the listed "Zeta" channels stand before it; the two unlisted
    // channels follow.
    EXPECT_EQ(channelsOf(model), QStringList({ "Zeta/ch-1", "Zeta/ch-0", "Alpha/ch-0", "Beta/ch-0" }));
}

TEST_F(ModelBuilderTest, SettingsSectionsAndUnreadableChannelSettings)
{
    const QString root = dir.path();
    const LocalFeedItem broken = managedItem(root, "ch-0", { "Broken", "1.0" });
    // The channel directory has to exist before the settings file can be opened, as QFile does not
    // create folders.
    ASSERT_TRUE(QDir().mkpath(broken.getChannel().getChannelDirectory()));
    QFile settingsFile(ChannelSettingsManager::getSettingsFile(broken.getChannel()));
    ASSERT_TRUE(settingsFile.open(QIODevice::WriteOnly));
    // Text that cannot be parsed as JSON: the channel must still get its entry, with default
    // settings and one logged message.
    settingsFile.write("{ not json");
    settingsFile.close();

    // One provider for each form of answer. Only "shown" may leave a key in the settings model;
    // "failing" leaves a log message instead, and "nothing" leaves no key.
    FixedProvider shown("shown", valueResult(std::optional<QJsonObject>(QJsonObject { { "x", 1 } })));
    FixedProvider failing("failing", errorResult("No data for this tool"));
    FixedProvider nothing("nothing", valueResult(std::optional<QJsonObject>()));
    MessageRecorder recorder;
    const ApplicationManagerModel model = build({ broken, managedItem(root, "ch-0", { "Fine", "1.0" }) },
        { detectedItem(root, { "Fine", "0.5" }) }, { &shown, &failing, &nothing });

    ASSERT_EQ(model.getLocalEntries().size(), 3);
    for (const ApplicationManagerModelLocalEntry& entry : model.getLocalEntries()) {
        // A detected tool keeps an empty settings model even though providers were given.
        if (entry.isDetected())
            EXPECT_TRUE(entry.getSettingsModel().isEmpty());
        else
            EXPECT_EQ(entry.getSettingsModel(), QJsonObject({ { "shown", QJsonObject { { "x", 1 } } } }))
                << qPrintable(entry.getApplicationType());
    }
    const QStringList critical = recorder.messages(QtCriticalMsg);
    // Searches for parts of the messages, since the text between them may hold details of the
    // parse error.
    EXPECT_EQ(critical.filter("Failed to load setting for local channel: app Broken channel ch-0. ").size(), 1)
        << qPrintable(critical.join("\n"));
    EXPECT_EQ(critical.filter(". Fallback to default").size(), 1);
    EXPECT_EQ(
        critical.filter("Unable to generate settings model failing for local channel: app Fine channel ch-0: No data for this tool").size(),
        1);
    // Two managed channels, "Broken" and "Fine", give two messages. The detected "Fine" adds none,
    // which shows that the failing provider was not asked for it.
    EXPECT_EQ(critical.filter("Unable to generate settings model failing for").size(), 2);

    // Without providers the managed channels still get a settings model, an empty one.
    for (const ApplicationManagerModelLocalEntry& entry : build({ managedItem(root, "ch-0", { "Fine", "1.0" }) }, {}).getLocalEntries())
        EXPECT_TRUE(entry.getSettingsModel().isEmpty());
}

// The model knows when the first build it offers expires: from then on a
// rebuild of the same inputs offers less. Builds already expired, and builds
// without a date, do not count.
TEST_F(ModelBuilderTest, TheFirstExpiryOfTheBuildsOffered)
{
    // Read once, so that the dates put into the feed and the expected ones start from the same
    // instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto item = [](const QString& build, const QDateTime& expires) {
        QJsonObject entry { { "id", "T" }, { "build", build }, { "version", build }, { "package", QJsonObject { { "type", "tar.gz" } } } };
        // Written with milliseconds: without them the date read back would differ from the
        // expected one by a fraction of a second.
        if (expires.isValid())
            entry.insert("expires", expires.toString(Qt::ISODateWithMs));
        return RemoteFeedItem(entry);
    };
    // An empty QDateTime stands for no expiry expected. In the second case the builds expire in
    // two days, in one day and never, so the answer is one day from now.
    const struct {
        const char* what;
        QList<RemoteFeedItem> feed;
        QDateTime firstExpiry;
    } cases[] = {
        { "no dates", { item("1", {}), item("2", {}) }, {} },
        { "the earliest of the dates to come", { item("1", now.addDays(2)), item("2", now.addDays(1)), item("3", {}) }, now.addDays(1) },
        { "a date gone", { item("1", now.addDays(-1)), item("2", {}) }, {} },
    };
    // One builder serves all the cases, which use the same type and build numbers, so a date left
    // over from an earlier feed would show in the later result.
    ApplicationManagerModelBuilder builder(&settings, &channelSettings, &histories);
    for (const auto& c : cases) {
        const ApplicationManagerModel model = builder.buildModel(c.feed, {}, {}, {}, {}, {}, {});
        EXPECT_EQ(model.firstExpiry(), c.firstExpiry) << c.what;
    }
}

// One builder follows a run of changes, keeping what it scanned of each
// type; after each change its model equals the one a builder that scans
// the whole feed makes of the same inputs.
TEST_F(ModelBuilderTest, EachRebuildEqualsAWholeScan)
{
    const QString root = dir.path();
    // Set by one step and read by the next, so it lives outside the table, and the steps capture
    // it by reference.
    QDateTime soon;
    World world;
    // "Same" and "Twin" share a name and builds: the feed's order decides
    // between them. "Next" supersedes "Base".
    world.feed << tool("Base", 20) << tool("Same", 40, "Shared name") << tool("Next", 30, {}, { "Base" })
               << tool("Twin", 40, "Shared name");
    // Follows the formula of tool(): 14 gives the values 3 and 1, the same as build 20, the newest
    // "Base" in the feed. The feed lists 20 to 15, so the installed build itself is no longer
    // offered.
    const LocalFeedItem baseInstalled = patchableBuild(root, "ch-0", { "Base", "14", 1 + 14 % 3, 1 + 14 % 2, 900 });

    // Each step changes the world the previous ones left behind. Replacing "Same" raises its
    // builds from 40-35 to 44-39 and also puts it behind "Twin", so the order that decides between
    // the two changes with it.
    const struct {
        const char* what;
        std::function<void(World&)> change;
    } steps[] = {
        { "the first build", [](World&) {} },
        { "nothing changed", [](World&) {} },
        { "the same entries parsed anew",
            [](World& w) {
                // Sends each item through its JSON form and back, which gives new objects made
                // from the same entries.
                QList<RemoteFeedItem> fresh;
                for (const RemoteFeedItem& item : w.feed)
                    fresh << RemoteFeedItem(item.toJson(false));
                // Assigned after the loop, because the loop is still reading w.feed.
                w.feed = fresh;
            } },
        { "one tool's builds changed", [](World& w) { w.feed = withoutType(w.feed, "Same") + tool("Same", 44, "Shared name"); } },
        { "a build listed apart from its tool's others", [](World& w) { w.feed.append(w.feed.takeFirst()); } },
        { "a tool added before the others", [](World& w) { w.feed = tool("Aaa", 5, "Shared name") + w.feed; } },
        { "a channel installed", [&](World& w) { w.installed << baseInstalled; } },
        { "a tool found on the machine",
            [&](World& w) {
                // The feed lists "Twin" builds 40 to 35, so the build found here is one that is
                // also on offer.
                w.detected << detectedItem(root, { "Twin", "36" });
            } },
        { "the superseding tool changed", [](World& w) { w.feed = withoutType(w.feed, "Next") + tool("Next", 33, {}, { "Base" }); } },
        { "patches changed", [](World& w) { w.patches << patchItem("Base", "14", "20", 10) << patchItem("Base", "14", "19", 5); } },
        { "the channel's settings changed",
            [&](World&) {
                // The leading :: picks the free helper function; without it the name would mean
                // the fixture's member. The ASSERT leaves only this lambda, so after a failure the
                // remaining steps still run.
                ASSERT_TRUE(channelSettings.saveChannelSettings(baseInstalled, ::channelSettings({ "Base", 1, 0, { "20" } })).ok);
            } },
        { "the user's order changed",
            [&](World&) { settings.updateSettings([](SelfSettings& s) { s.addItemToOrdering("Base", "ch-0", true, "local"); }); } },
        { "a tool whose newest build expires soon",
            [&](World& w) {
                // Taken when the step runs and not when the table is made, since the steps before
                // it would otherwise use up the second.
                soon = QDateTime::currentDateTimeUtc().addSecs(1);
                w.feed << feedBuild({ "Late", "9" }, {}, {}, soon) << feedBuild({ "Late", "8" });
            } },
        { "that build expired",
            [&](World&) {
                // The lists stay as they are and only the clock moves on. The builder that keeps
                // its scan must still notice that "Late" 9 is gone, though no input tells it so.
                // The loop runs until the time is strictly past the expiry.
                while (QDateTime::currentDateTimeUtc() <= soon)
                    QThread::msleep(50);
            } },
        { "a tool removed", [](World& w) { w.feed = withoutType(w.feed, "Twin"); } },
        { "the found tool gone", [](World& w) { w.detected.clear(); } },
    };

    // Lives through all the steps, so what it kept from one step is put to the test in the next.
    ApplicationManagerModelBuilder reusing(&settings, &channelSettings, &histories);
    for (const auto& step : steps) {
        step.change(world);
        const QJsonObject reused
            = everythingOf(reusing.buildModel(world.feed, world.patches, world.installed, world.detected, world.detected, {}, {}));
        // Made anew for each step and told to scan the whole feed, so nothing kept from before can
        // influence the expected model.
        ApplicationManagerModelBuilder whole(
            &settings, &channelSettings, &histories, ApplicationManagerModelBuilder::RemoteScan::WholeFeed);
        const QJsonObject expected
            = everythingOf(whole.buildModel(world.feed, world.patches, world.installed, world.detected, world.detected, {}, {}));
        // Compared as JSON text, so that a failure prints both models in full. QJsonObject orders
        // its keys, so equal content gives equal text.
        EXPECT_EQ(QJsonDocument(reused).toJson(), QJsonDocument(expected).toJson()) << step.what;
    }
}
