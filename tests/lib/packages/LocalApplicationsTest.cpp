/*
 * Tests the registry of local applications against real folders in a temporary directory: rescans
 * and their signal, the choice and reservation of channels, removal, launch, installs with
 * patches, and the cleaning done when the registry is built. The fixture wires the registry to
 * real feeds and settings, with a fixed remote feed and a recorder of statistics in place of the
 * outside world. A folder counts as an installed build through its .feed marker, and the lists the
 * registry returns are snapshots that change only with updateLocalFeed, so tests rescan after
 * changing the disk. A second fixture adds a local publisher for real installs.
 */
#include "packages/LocalApplications.h"

#include "account/StatisticsManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "feeds/RemotePatchItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsFeed.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/ApplicationRunAction.h"
#include "packages/InstallItem.h"
#include "support/LocalPublisher.h"
#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// Hands out whatever list the test last put into items, so a test can change the remote feed
// between two rescans.
class FixedRemoteFeed final : public RemoteApplicationsAccess {
public:
    QList<RemoteFeedItem> getRemoteFeed() override { return items; }
    QList<RemoteFeedItem> items;
};

// Keeps each event as its id and the application type joined by a space, in the order recorded,
// and drops the JSON details.
class RecordingStatistics : public StatisticsManager {
public:
    QStringList events;

protected:
    void recordToolEvent(const QString& eventId, const QString& applicationType, const QJsonObject&) override
    {
        events << eventId + " " + applicationType;
    }
};

// Version and build are the same text. The product code matches the prefix that elsewhere() writes
// into build.txt, which lets a tool found on disk be matched to this entry's id.
QJsonObject entryJson(const QString& type, const QString& build)
{
    return { { "id", type }, { "version", build }, { "build", build }, { "package", QJsonObject { { "type", "tar.gz" } } },
        { "ostrand_platform", QJsonObject { { "product_code", "TT" } } } };
}

// Each test gets its own directory tree, settings and registry, so nothing carries over from one
// test to the next.
class Registry : public ::testing::Test {
protected:
    Registry()
        : settings(dir.filePath("settings/.settings.json"), nullptr, desktopSettingsSeams())
    {
        // Home and the XDG data folders are moved into the temporary directory before the feeds
        // are made, so desktop entries of the machine running the tests do not show up as detected
        // tools.
        environment.set("HOME", dir.path().toUtf8());
        environment.set("XDG_DATA_HOME", dir.filePath("share").toUtf8());
        environment.set("XDG_DATA_DIRS", dir.filePath("nowhere").toUtf8());
        // This must come before the registry is built. Its constructor already removes unmarked
        // builds below the install directory, so it must never see a directory other than the
        // test's own.
        settings.updateSettings([this](SelfSettings& s) { s.setApplicationInstallDirectory(dir.filePath("root")); });
        feed = std::make_unique<LocalApplicationsFeed>(&settings, nullptr);
        detected = std::make_unique<DetectedApplicationsFeed>(&remote);
        applications
            = std::make_unique<LocalApplications>(feed.get(), detected.get(), &settings, &channelSettings, &statistics, &pendingActions);
    }

    QString channelDir(const QString& type, const QString& channel) const { return feed->getChannelDir(type, channel); }

    // A build of the program's own tree, as the installer leaves it.
    void installed(const QString& type, const QString& channel, const QString& build, const QJsonObject& entry = {}) const
    {
        // The marker is the only file written, and it is enough for a rescan to list the build. An
        // empty entry stands for the default one from entryJson.
        ASSERT_TRUE(writeFile(
            channelDir(type, channel) + "/" + build + "/.feed", QJsonDocument(entry.isEmpty() ? entryJson(type, build) : entry).toJson()));
    }

    // The caller owns the returned progress, and the tests put it into a unique_ptr.
    ActionProgress* newProgress() { return progressManager.createProgress("action", ActionProgress::NORMAL, true); }

    // The channel an allocation hands out, given up again at once.
    QString allocatedAndReleased(const RemoteFeedItem& entry) const
    {
        // A failed allocation gives an empty string, so a comparison with a channel id catches it
        // too. Releasing gives back only the reservation: what the allocation wiped on disk stays
        // wiped.
        const Result<LocalChannel> channel = applications->allocNewChannel(entry);
        if (channel.ok)
            applications->releaseChannel(channel.value);
        return channel.ok ? channel.value.getChannelId() : QString();
    }

    // A tool unpacked by hand and registered with a desktop entry.
    void elsewhere(const QString& folder, const QString& build) const
    {
        // The build number comes from build.txt and the folder from the Exec line, whose script is
        // never created. The desktop file has a fixed name, so a second call replaces the first
        // tool's registration.
        ASSERT_TRUE(writeFile(folder + "/build.txt", "TT-" + build.toUtf8()));
        ASSERT_TRUE(writeFile(dir.filePath("share/applications/tool.desktop"),
            "[Desktop Entry]\nStartupWMClass=halvorn-tool\nExec=" + folder.toUtf8() + "/bin/tool.sh\n"));
    }

    // Gives type/channel/build for each item and keeps the list's order, so that tests can check
    // the sorting as well.
    QStringList channels(const QList<LocalFeedItem>& items) const
    {
        QStringList ids;
        for (const LocalFeedItem& item : items)
            ids << item.getApplicationType() + "/" + item.getChannelId() + "/" + item.getBuild();
        return ids;
    }

    // The order of these members matters. The directory comes first because the settings take
    // their path from it, and the feeds and the registry come last, so they are destroyed while
    // the objects they point to still exist.
    QTemporaryDir dir;
    ScopedEnvironment environment;
    SettingsManager settings;
    ChannelSettingsManager channelSettings;
    RecordingStatistics statistics;
    ProgressManager progressManager { nullptr, 1000 };
    ApplicationPendingActions pendingActions { &progressManager };
    FixedRemoteFeed remote;
    std::unique_ptr<LocalApplicationsFeed> feed;
    std::unique_ptr<DetectedApplicationsFeed> detected;
    std::unique_ptr<LocalApplications> applications;
};

} // namespace

TEST_F(Registry, RescansPublishAndSignalOnlyChanges)
{
    installed("T", "ch-0", "1.0");
    EXPECT_TRUE(applications->getLocalInstalledFeed().isEmpty()); // nothing before the first rescan
    // The spy is attached before the first rescan, so its count covers every update in this test.
    QSignalSpy updated(applications.get(), &LocalApplications::onLocalFeedUpdated);

    MessageRecorder log;
    applications->updateLocalFeed();
    // The second rescan finds the same tree, so it must log that nothing changed and send no
    // signal: two rescans, one signal.
    applications->updateLocalFeed();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(log.count(QtDebugMsg, "Local feed wasn't changed after update"), 1);
    EXPECT_EQ(channels(applications->getLocalInstalledFeed()), QStringList { "T/ch-0/1.0" });
    const QList<LocalFeedItem> before = applications->getLocalInstalledFeed();

    // Newest first; a copy taken earlier stays as it was.
    installed("T", "ch-1", "2.0");
    applications->updateLocalFeed();
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(channels(applications->getLocalInstalledFeed()), (QStringList { "T/ch-1/2.0", "T/ch-0/1.0" }));
    EXPECT_EQ(before.size(), 1);

    // A tool showing up elsewhere is a change of its own.
    remote.items = { RemoteFeedItem(entryJson("T", "9")) };
    // The tool's own files name the product code TT but not the type T, which has to come from the
    // remote entry set above.
    const QString tool = dir.filePath("opt/tool");
    elsewhere(tool, "3.0");
    applications->updateLocalFeed();
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(channels(applications->getLocalDetectedFeed()), QStringList { "T/LOCAL3.0/3.0" });
    // Two installed builds and the detected one: the full feed joins both lists.
    EXPECT_EQ(applications->getLocalFeed().size(), 3);

    // ...and it is no longer listed once it holds a marker of the program's own.
    ASSERT_TRUE(writeFile(tool + "/.feed", "{}"));
    // Even an empty JSON object as marker ends the detection.
    applications->updateLocalFeed();
    EXPECT_EQ(updated.count(), 4);
    EXPECT_TRUE(applications->getLocalDetectedFeed().isEmpty());
}

TEST_F(Registry, AllocationTakesTheLowestFreeChannel)
{
    installed("T", "ch-0", "1.0");
    installed("T", "ch-2", "1.0");
    installed("U", "ch-1", "1.0");
    remote.items = { RemoteFeedItem(entryJson("T", "9")) };
    elsewhere(dir.filePath("opt/tool"), "3.0");
    applications->updateLocalFeed();
    ASSERT_EQ(applications->getLocalDetectedFeed().size(), 1);

    // T uses ch-0 and ch-2, and the detected tool has a LOCAL id that takes no number. ch-1 is
    // used by U only, which does not count for T, so the gap at 1 is filled before ch-3 is
    // considered.
    const Result<LocalChannel> channel = applications->allocNewChannel(RemoteFeedItem(entryJson("T", "5.0")));
    ASSERT_TRUE(channel.ok) << channel.error.toStdString();
    EXPECT_EQ(channel.value.getChannelId(), "ch-1");
    EXPECT_EQ(channel.value.getChannelDirectory(), channelDir("T", "ch-1"));
    EXPECT_FALSE(channel.value.isDetected());
    EXPECT_FALSE(QFileInfo::exists(channelDir("T", "ch-1"))); // the installer makes it
    // Without this release ch-1 would stay reserved, and the allocations below would get ch-3.
    applications->releaseChannel(channel.value);

    // Leftovers of an uninstalled channel are wiped; an empty folder stays.
    ASSERT_TRUE(writeFile(channelDir("T", "ch-1") + "/.history.json", "{}"));
    EXPECT_EQ(allocatedAndReleased(RemoteFeedItem(entryJson("T", "5.0"))), "ch-1");
    EXPECT_FALSE(QFileInfo::exists(channelDir("T", "ch-1")));
    QDir().mkpath(channelDir("T", "ch-1"));
    EXPECT_EQ(allocatedAndReleased(RemoteFeedItem(entryJson("T", "5.0"))), "ch-1");
    EXPECT_TRUE(QFileInfo(channelDir("T", "ch-1")).isDir());
}

TEST_F(Registry, AllocationNeverWipesAnInstalledBuild)
{
    // The snapshot does not know these yet: no rescan has run.
    installed("T", "ch-0", "1.0");
    // ch-0 holds a marked build and ch-1 only files without a marker. The snapshot is still empty,
    // so the allocation can tell them apart only by looking at the disk.
    ASSERT_TRUE(writeFile(channelDir("T", "ch-1") + "/2.0/bin/tool.sh", "half-unpacked, no marker"));
    EXPECT_EQ(allocatedAndReleased(RemoteFeedItem(entryJson("T", "5.0"))), "ch-1");
    EXPECT_TRUE(QFileInfo::exists(channelDir("T", "ch-0") + "/1.0/.feed"));
    EXPECT_FALSE(QFileInfo::exists(channelDir("T", "ch-1")));

    // A link in a channel's place is a leftover, but what it points to lies outside the tree.
    ASSERT_TRUE(writeFile(dir.filePath("outside/keep.txt"), "x"));
    // The link can be made only because the allocation above removed the folder of that name.
    ASSERT_TRUE(QFile::link(dir.filePath("outside"), channelDir("T", "ch-1")));
    EXPECT_EQ(allocatedAndReleased(RemoteFeedItem(entryJson("T", "5.0"))), "ch-1");
    // The link itself has to go, and the file behind it has to stay: following the link while
    // removing would delete data outside the tree.
    EXPECT_FALSE(QFileInfo(channelDir("T", "ch-1")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/keep.txt")));

    // A type that would name a folder outside the tree is refused before anything is removed.
    ASSERT_TRUE(writeFile(dir.filePath("root/apps/ch-0/keep.txt"), "x"));
    const Result<LocalChannel> outside = applications->allocNewChannel(RemoteFeedItem(entryJson("..", "5.0")));
    EXPECT_FALSE(outside.ok);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("root/apps/ch-0/keep.txt")));
}

TEST_F(Registry, AllocationFailsWhenEveryChannelIsUsed)
{
    // Fills every id from ch-0 up to the last one allowed, so no gap is left for T.
    for (int n = 0; n < LocalApplications::MAX_CHANNELS; ++n)
        installed("T", "ch-" + QString::number(n), "1.0");
    applications->updateLocalFeed();

    // Recording starts after the rescan, so the one critical message counted below comes from the
    // allocation.
    MessageRecorder log;
    const Result<LocalChannel> channel = applications->allocNewChannel(RemoteFeedItem(entryJson("T", "5.0")));
    EXPECT_FALSE(channel.ok);
    EXPECT_EQ(channel.error, "Failed to allocate free channel");
    ASSERT_EQ(log.messages(QtCriticalMsg).size(), 1);
    EXPECT_TRUE(log.messages(QtCriticalMsg).first().startsWith("Failed to alloc channel for "));
    // Another type is not affected.
    EXPECT_EQ(applications->allocNewChannel(RemoteFeedItem(entryJson("U", "5.0"))).value.getChannelId(), "ch-0");
}

TEST_F(Registry, AllocationPassesOverChannelsThatActionsHold)
{
    installed("T", "ch-0", "1.0");
    applications->updateLocalFeed();
    const RemoteFeedItem entry(entryJson("T", "2.0"));
    // Both objects describe the same place, ch-1 of T: one as the target of an install, the other
    // as a build that is already there.
    const LocalChannel channel1(false, channelDir("T", "ch-1"), "T", "ch-1");
    const LocalFeedItem build1 = LocalFeedItem::localApplication(
        entryJson("T", "2.0"), channelDir("T", "ch-1") + "/2.0", channelDir("T", "ch-1") + "/2.0", "ch-1");
    // An install claims the channel and an action claims a build inside it, under different keys.
    // Allocation has to respect both, so each row makes one kind of claim.
    const struct {
        const char* name;
        std::function<std::optional<ActionProgress*>(ActionProgress*)> claim;
    } rows[] = {
        { "an install into ch-1",
            [&](ActionProgress* p) { return pendingActions.subscribe(InstallItem(channel1, entry, std::nullopt), p); } },
        { "an action on ch-1", [&](ActionProgress* p) { return pendingActions.subscribe(build1, p); } },
    };
    for (const auto& row : rows) {
        // Files of a build still being unpacked: no marker yet.
        ASSERT_TRUE(writeFile(channelDir("T", "ch-1") + "/2.0/bin/tool.sh", "unpacking"));
        std::unique_ptr<ActionProgress> progress(newProgress());
        ASSERT_TRUE(row.claim(progress.get()).has_value()) << row.name;

        // With ch-0 installed and ch-1 claimed, ch-2 is next. The unmarked files in ch-1 look just
        // like leftovers, and only the claim keeps them from being wiped.
        EXPECT_EQ(allocatedAndReleased(entry), "ch-2") << row.name;
        EXPECT_TRUE(QFileInfo::exists(channelDir("T", "ch-1") + "/2.0/bin/tool.sh")) << row.name;

        // Deleting the progress ends the claim, but the pending list may learn of it a little
        // later, so the test waits until neither the build's key nor the install's key is pending.
        progress.reset();
        ASSERT_TRUE(waitUntil([&] {
            return pendingActions.getPendingProgress(ApplicationPendingActions::localKey(build1)).has_value() == false
                && !pendingActions.getPendingProgress("install-T$$ch-1").has_value();
        }));
        // The same files are leftovers once nobody holds the channel, so they are wiped. This is
        // why each round writes them again.
        EXPECT_EQ(allocatedAndReleased(entry), "ch-1") << row.name;
        EXPECT_FALSE(QFileInfo::exists(channelDir("T", "ch-1"))) << row.name;
    }
}

TEST_F(Registry, AChannelHandedOutStaysReservedUntilReleased)
{
    const RemoteFeedItem entry(entryJson("T", "2.0"));
    const Result<LocalChannel> first = applications->allocNewChannel(entry);
    // Nothing has been written to disk for the first channel, so only its reservation keeps the
    // second call from returning ch-0 again.
    const Result<LocalChannel> second = applications->allocNewChannel(entry);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.value.getChannelId(), "ch-0");
    EXPECT_EQ(second.value.getChannelId(), "ch-1");
    // Another type has channels of its own.
    EXPECT_EQ(allocatedAndReleased(RemoteFeedItem(entryJson("U", "2.0"))), "ch-0");

    // A given-up id is handed out again; repeated give-ups never use ids up.
    applications->releaseChannel(first.value);
    // The loop runs more often than there are ids. A release that left something reserved would
    // show as another id in the very next round.
    for (int n = 0; n < LocalApplications::MAX_CHANNELS + 5; ++n)
        ASSERT_EQ(allocatedAndReleased(entry), "ch-0") << n;
    applications->releaseChannel(second.value);
    EXPECT_EQ(allocatedAndReleased(entry), "ch-0");
}

TEST_F(Registry, ActionsRunThroughTheRegistry)
{
    installed("T", "ch-0", "1.0");
    installed("T", "ch-0", "2.0");
    installed("T", "ch-0", "3.0");
    installed("T", "ch-1", "1.0");
    applications->updateLocalFeed();
    QMap<QString, LocalFeedItem> items;
    // The items are copied into a map under channel/build, so the steps below can still name
    // builds that have since been removed.
    for (const LocalFeedItem& item : applications->getLocalInstalledFeed())
        items.insert(item.getChannelId() + "/" + item.getBuild(), item);
    ASSERT_EQ(items.size(), 4);
    std::unique_ptr<ActionProgress> progress(newProgress());

    int removedCalls = 0;
    // The callback has to run exactly once for the removed build.
    EXPECT_TRUE(applications->removeBuild(items["ch-0/1.0"], progress.get(), [&] { ++removedCalls; }).ok);
    EXPECT_EQ(removedCalls, 1);
    EXPECT_FALSE(QFileInfo::exists(channelDir("T", "ch-0") + "/1.0"));

    QStringList cleaned;
    // Build 3.0 is handed to cleanUp and also listed here by its install folder. The keep list
    // wins: the folder stays and the callback is called for 2.0 alone.
    const QList<QString> keep { items["ch-0/3.0"].getInstallDir() };
    EXPECT_TRUE(applications
                    ->cleanUp({ items["ch-0/2.0"], items["ch-0/3.0"] }, progress.get(), keep,
                        [&](const LocalFeedItem& item) { cleaned << item.getBuild(); })
                    .ok);
    EXPECT_EQ(cleaned, QStringList { "2.0" });
    EXPECT_TRUE(QFileInfo::exists(channelDir("T", "ch-0") + "/3.0/.feed"));

    // ch-1 has just this build, and uninstalling takes the whole channel folder with it, not only
    // the build's.
    EXPECT_TRUE(applications->uninstall(items["ch-1/1.0"], progress.get()).ok);
    EXPECT_FALSE(QFileInfo::exists(channelDir("T", "ch-1")));

    // The actions leave the snapshots alone; the caller rescans.
    EXPECT_EQ(applications->getLocalInstalledFeed().size(), 4);
    // Of the four builds one was removed, one cleaned up and one uninstalled, so the rescan lists
    // only the one that was kept.
    applications->updateLocalFeed();
    EXPECT_EQ(channels(applications->getLocalInstalledFeed()), QStringList { "T/ch-0/3.0" });
}

TEST_F(Registry, LaunchStartsOnlyWhenTheCallerStartsIt)
{
    QJsonObject entry = entryJson("T", "1.0");
    // Inserting under an existing key replaces the whole package object, so the type has to be
    // given again beside the command.
    entry.insert("package", QJsonObject { { "type", "tar.gz" }, { "command", "bin/tool.sh" } });
    installed("T", "ch-0", "1.0", entry);
    const QString launcher = channelDir("T", "ch-0") + "/1.0/bin/tool.sh";
    const QString started = dir.filePath("started");
    // The launcher's only effect is to create a file, which shows from outside whether it has run.
    ASSERT_TRUE(writeFile(launcher, "#!/bin/sh\ntouch '" + started.toUtf8() + "'\n"));
    // The execute right is added to the rights the file already has, since a script without it
    // cannot be started directly.
    QFile(launcher).setPermissions(QFile::permissions(launcher) | QFileDevice::ExeOwner);
    applications->updateLocalFeed();
    ASSERT_EQ(applications->getLocalInstalledFeed().size(), 1);

    // run only prepares the action and the caller owns it. The check after it would find the file
    // if the launch had already begun.
    std::unique_ptr<ApplicationRunAction> action(applications->run(applications->getLocalInstalledFeed().first()));
    ASSERT_TRUE(action);
    EXPECT_FALSE(QFileInfo::exists(started));
    const Result<void> ran = action->start({}, true, false);
    EXPECT_TRUE(ran.ok) << ran.error.toStdString();
    // The file is looked for with no waiting, so with these arguments start must not return before
    // the script has done its work.
    EXPECT_TRUE(QFileInfo::exists(started));
}

namespace {

const QString TOOL = QStringLiteral("demo-ide");

// Installs through the registry from a local publisher's demo chain 1.1 -> 1.2 -> 1.3.
class RegistryInstall : public Registry {
protected:
    // The publisher has to run first because its address is handed to demoChain. Entries and
    // patches keep the chain's order: entries[0] is 1.1, patches[0] leads from 1.1 to 1.2 and
    // patches[1] from 1.2 to 1.3.
    void SetUp() override
    {
        ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
        const Result<void> made
            = LocalPublisher::demoChain(publisher.rootPath(), publisher.url("").toString(), TOOL, { "1.1", "1.2", "1.3" });
        ASSERT_TRUE(made.ok) << made.error.toStdString();
        QFile chainFile(publisher.rootPath() + "/demo-chain.json");
        ASSERT_TRUE(chainFile.open(QIODevice::ReadOnly));
        const QJsonObject chain = QJsonDocument::fromJson(chainFile.readAll()).object();
        for (const QJsonValue& entry : chain.value("entries").toArray())
            entries.append(entry.toObject());
        for (const QJsonValue& patch : chain.value("patches").toArray())
            patches.append(RemotePatchItem(patch.toObject()));
        ASSERT_EQ(entries.size(), 3);
    }

    // Every install goes to ch-0 without asking for an allocation, so the builds of one test end
    // up side by side in the same channel. With no patches given, the full package is installed.
    Result<LocalFeedItem> install(const QJsonObject& entry, const std::optional<InstallPatchSequence>& patches = std::nullopt)
    {
        const LocalChannel channel(false, channelDir(TOOL, "ch-0"), TOOL, "ch-0");
        std::unique_ptr<ActionProgress> progress(newProgress());
        return applications->install(InstallItem(channel, RemoteFeedItem(entry), patches), progress.get(), {});
    }

    LocalPublisher publisher;
    QList<QJsonObject> entries;
    QList<RemotePatchItem> patches;
};

} // namespace

TEST_F(RegistryInstall, PatchOutcomesAreRecorded)
{
    const Result<LocalFeedItem> base = install(entries[0]);
    ASSERT_TRUE(base.ok) << base.error.toStdString();
    EXPECT_EQ(base.value.getChannelId(), "ch-0");
    // The returned folder has its links resolved, so it is compared with the canonical path. A
    // temporary directory reached through a link would otherwise fail this check.
    EXPECT_EQ(base.value.getInstallDir(), QFileInfo(channelDir(TOOL, "ch-0") + "/1.1").canonicalFilePath());
    EXPECT_TRUE(statistics.events.isEmpty()); // a plain install records nothing

    // The patch is applied on top of the build just installed, which is why the first result is
    // passed as the base of the sequence.
    const Result<LocalFeedItem> patched = install(entries[1], InstallPatchSequence(base.value, { patches[0] }));
    ASSERT_TRUE(patched.ok) << patched.error.toStdString();
    EXPECT_EQ(statistics.events, QStringList { "ambrel.tool.patch.succeeded " + TOOL });

    // A patch with a wrong digest: the full package is used and the install still succeeds.
    QJsonObject broken = patches[1].toJson();
    broken.insert("checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", QString(64, '0') } } });
    // The base is the 1.2 build from the step before, so the changed checksum is the only reason
    // for the patch to be turned down.
    const Result<LocalFeedItem> fallback = install(entries[2], InstallPatchSequence(patched.value, { RemotePatchItem(broken) }));
    ASSERT_TRUE(fallback.ok) << fallback.error.toStdString();
    EXPECT_EQ(fallback.value.getBuild(), "1.3");
    EXPECT_EQ(statistics.events.last(), "ambrel.tool.patch.failed " + TOOL);
    // One event for each install that tried a patch, and none for the first one.
    EXPECT_EQ(statistics.events.size(), 2);
}

TEST_F(RegistryInstall, FailuresKeepTheirReason)
{
    // The files land, but a marker without a version is no installed build.
    QJsonObject noVersion = entries[0];
    noVersion.remove("version");
    const Result<LocalFeedItem> unread = install(noVersion);
    // The prefix tells that the install itself got through and the scan after it did not find a
    // build.
    EXPECT_EQ(unread.error, "Failed to scan installed apps. Failed to detect installed item");

    QJsonObject missing = entries[1];
    QJsonObject package = missing.value("package").toObject();
    package.insert("url", publisher.url("/packages/missing.tar.gz").toString());
    // The JSON object taken out above is a copy, so the changed package has to be put back to take
    // effect.
    missing.insert("package", package);
    const Result<LocalFeedItem> failed = install(missing);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    // A failed download must report its own reason and not be mistaken for a failed scan.
    EXPECT_FALSE(failed.error.startsWith("Failed to scan installed apps."));

    QJsonObject escaping = entries[1];
    escaping.insert("build", "../../elsewhere");
    EXPECT_FALSE(install(escaping).ok);
    EXPECT_FALSE(QFileInfo::exists(channelDir(TOOL, "elsewhere")));
    // None of these installs had a patch to try, so no patch event may appear, even though they
    // failed.
    EXPECT_TRUE(statistics.events.isEmpty());
}

// What interrupted operations leave, as the next start finds it: a folder
// without its marker is never a build, and a channel without a marked build
// is none. Both go, read-only folders and all, with the files that are a
// removed build's alone; every listed build, the channels holding one and
// whatever a link reaches stay. A location others can change is not touched.
TEST_F(Registry, TheStartRemovesEveryUnmarkedBuildAndEveryChannelWithoutOne)
{
    const QString t0 = channelDir("T", "ch-0");
    installed("T", "ch-0", "1.1");
    ASSERT_TRUE(writeFile(t0 + "/1.1/bin/tool.sh", "tool"));
    // A half-done unpacking folder inside a marked build goes, while the build around it stays.
    ASSERT_TRUE(writeFile(t0 + "/1.1/.unpacking-abc/tree/half", "x"));
    ASSERT_TRUE(writeFile(t0 + "/1.1.vmoptions", "-Xmx1g"));
    ASSERT_TRUE(writeFile(t0 + "/.history.json", "{}"));
    ASSERT_TRUE(QFile::link(t0 + "/1.1", t0 + "/latest"));
    ASSERT_TRUE(writeFile(t0 + "/1.2/lib/ballast.bin", "a build whose marker went first"));
    // Settings and plugins lie beside the build's folder and carry its name. They go with 1.2,
    // while 1.1.vmoptions stays because 1.1 is still listed.
    ASSERT_TRUE(writeFile(t0 + "/1.2.vmoptions", "-Xmx2g"));
    ASSERT_TRUE(writeFile(t0 + "/1.2.plugins/plugin.jar", "p"));
    // No folder 0.9 exists any more, so this file belongs to no build and has to go as well.
    ASSERT_TRUE(writeFile(t0 + "/0.9.vmoptions", "of a build long gone"));
    ASSERT_TRUE(writeFile(t0 + "/.copy-in-progress-1.3/bin/tool.sh", "copy"));
    // A channel whose only build is a read-only tree without its marker.
    const QString t1 = channelDir("T", "ch-1");
    ASSERT_TRUE(writeFile(t1 + "/2.0/lib/data.txt", "x"));
    ASSERT_TRUE(writeFile(t1 + "/.channel.settings.json", "{}"));
    // Entries cannot be deleted from a folder its owner may not write to, so the cleaning has to
    // restore that right first. Without that step this tree would survive.
    for (const QString& folder : { t1 + "/2.0/lib", t1 + "/2.0" })
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // A channel whose build is reached through a link: listed, so it stays.
    ASSERT_TRUE(writeFile(dir.filePath("outside/linked/.feed"), QJsonDocument(entryJson("T", "3.0")).toJson()));
    ASSERT_TRUE(QDir().mkpath(channelDir("T", "ch-2")));
    // The marker is found through the link, so the channel counts as holding a build although its
    // real files lie outside the tree.
    ASSERT_TRUE(QFile::link(dir.filePath("outside/linked"), channelDir("T", "ch-2") + "/3.0"));
    // A type whose one channel was being uninstalled, and one whose channel
    // holds only a link to an unmarked folder elsewhere.
    ASSERT_TRUE(writeFile(channelDir("U", "ch-0") + "/1.0/bin/tool.sh", "x"));
    ASSERT_TRUE(writeFile(dir.filePath("outside/unmarked/keep.txt"), "x"));
    ASSERT_TRUE(QDir().mkpath(channelDir("V", "ch-0")));
    // Seen through this link there is no marker, so the link and its channel go, but the folder it
    // points to is not the registry's to delete.
    ASSERT_TRUE(QFile::link(dir.filePath("outside/unmarked"), channelDir("V", "ch-0") + "/1.0"));
    // A type folder that is a link is never entered.
    ASSERT_TRUE(QFile::link(dir.filePath("outside/unmarked"), dir.filePath("root/apps/W")));
    // One path for each kind of thing the cleaning would remove: an unmarked build, a channel
    // without a marked build, and the only channel of a type.
    const QStringList everything = { t0 + "/1.2", t1, channelDir("U", "ch-0") };

    // Where others could change the tree, nothing is removed.
    QFile::setPermissions(dir.filePath("root"), QFile::permissions(dir.filePath("root")) | QFileDevice::WriteOther);
    // Building a new registry stands for a program start, since the cleaning runs in the
    // constructor. The feeds and settings are the same objects as before.
    applications
        = std::make_unique<LocalApplications>(feed.get(), detected.get(), &settings, &channelSettings, &statistics, &pendingActions);
    for (const QString& path : everything)
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);

    // Only the right of others to write is taken back. The tree is otherwise unchanged, so the
    // next start differs from the refused one in this alone.
    QFile::setPermissions(dir.filePath("root"), QFile::permissions(dir.filePath("root")) & ~QFileDevice::WriteOther);
    // The recorder starts after the refused cleaning, so it checks only that the real one reports
    // no critical error.
    MessageRecorder log;
    applications
        = std::make_unique<LocalApplications>(feed.get(), detected.get(), &settings, &channelSettings, &statistics, &pendingActions);
    EXPECT_TRUE(log.messages(QtCriticalMsg).isEmpty()) << qPrintable(log.messages(QtCriticalMsg).join('\n'));
    applications->updateLocalFeed();
    QStringList listed = channels(applications->getLocalInstalledFeed());
    // Only which builds are left matters here, so both lists are sorted before they are compared.
    listed.sort();
    EXPECT_EQ(listed, (QStringList { "T/ch-0/1.1", "T/ch-2/3.0" }));
    // The hidden flag brings in names that start with a dot, and the system flag links whose
    // target is gone. Without them a leftover of either kind would go unnoticed.
    QStringList left = QDir(t0).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList { ".history.json", "1.1", "1.1.vmoptions", "latest" }));
    // The build keeps its marker and its bin folder, and the unpacking folder is gone.
    EXPECT_EQ(QDir(t0 + "/1.1").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList { ".feed", "bin" }));
    EXPECT_FALSE(QFileInfo::exists(t1));
    EXPECT_TRUE(QFileInfo(channelDir("T", "ch-2") + "/3.0").isSymLink());
    // A type's folder goes too once its last channel has been removed.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("root/apps/U")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("root/apps/V")));
    // The link in a type's place stays, and so does the file behind it, which shows that the
    // cleaning did not pass through.
    EXPECT_TRUE(QFileInfo(dir.filePath("root/apps/W")).isSymLink());
    EXPECT_EQ(readFile(dir.filePath("outside/unmarked/keep.txt")), "x");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/linked/.feed")));
}
