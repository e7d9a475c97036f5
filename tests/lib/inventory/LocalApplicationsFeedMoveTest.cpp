/*
 * Moves a tree of installed tools by changing the install location in the settings, then checks
 * where the files, the stored setting and the user's messages end up. A changed setting reaches
 * the feed through settingsChanged; the feed moves the "apps" folder and reports through the modal
 * signals and the notification host, which the fixture records. The tests clear those records,
 * change the location, pump events until the move has ended, and compare. Others take the failure
 * paths: a refused target, too little space, a copy between volumes, and a journal file left by a
 * killed move, which the constructor of the next feed has to settle.
 */
#include "inventory/LocalApplicationsFeed.h"

#include "desktop/SettingsSeams.h"
#include "feeds/RemoteApplicationsAccess.h"
#include "foundation/JsonEditor.h"
#include "foundation/NotificationsProxy.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "packages/LocalApplications.h"
#include "support/AnotherUser.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>

namespace {

// Keeps the calls in one ordered list with a prefix for their kind, so a single comparison proves
// the text, the kind and that no further message came.
class RecordingHost : public Notifications {
public:
    void showInfoMessage(const QString& text) override { calls << QStringLiteral("info:") + text; }
    void showErrorMessage(const QString& text) override { calls << QStringLiteral("error:") + text; }
    void showWindow() override { calls << QStringLiteral("window"); }

    QStringList calls;
};

// Gives the detected feed an empty remote list, so that no test depends on the network.
class NoRemoteFeed final : public RemoteApplicationsAccess {
public:
    QList<RemoteFeedItem> getRemoteFeed() override { return {}; }
};

// The general failure text. Refusals with a known reason, such as a target inside the tree or too
// little space, are expected with a text of their own.
const QString FAILED = QStringLiteral("error:Failed to change applications directory, please exit all running applications");
const QString CHANGED = QStringLiteral("info:Applications directory changed");

// Holds a feed whose root is oldRoot, wired to the settings as in the running program. Members are
// built in the order of their declaration and destroyed in reverse, so the feed and the registry
// go before the settings, the proxy and the temporary folder they work on.
class MoveRoot : public ::testing::Test {
protected:
    MoveRoot()
        : oldRoot(dir.filePath(QStringLiteral("old")))
        , settingsFile(dir.filePath(QStringLiteral("settings/.settings.json")))
        , settings(settingsFile, nullptr, desktopSettingsSeams())
    {
        proxy.setHost(&host);
        // Stored before the feed exists and before settingsChanged is connected, so this is the
        // root the feed starts with and not a first move.
        settings.updateSettings([this](SelfSettings& s) { s.setApplicationInstallDirectory(oldRoot); });
        feed = std::make_unique<LocalApplicationsFeed>(&settings, &proxy);
        applications = std::make_unique<LocalApplications>(feed.get(), &detected, &settings, &channelSettings, nullptr, nullptr);
        // As the shell does: every settings change reaches the feed on the main thread.
        QObject::connect(&settings, &SettingsManager::settingsChanged, feed.get(),
            [this](SelfSettings, SelfSettings) { feed->onSettingsChange(&settings, applications.get()); });
        // Each started move adds a text to progress and each ended one raises finished;
        // waitForMove compares the two to see whether a move is still open.
        QObject::connect(&settings, &SettingsManager::modalActionProgress, &receiver, [this](const QString& text) { progress << text; });
        QObject::connect(&settings, &SettingsManager::modalActionFinished, &receiver, [this] { ++finished; });
    }

    // Creates the missing parent folders first. A failed ASSERT here returns from this helper
    // alone; the calling test goes on.
    static void writeFile(const QString& path, const QByteArray& content = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Changes nothing but the setting; the connected feed starts the move from the signal.
    void changeLocation(const QString& location)
    {
        settings.updateSettings([&location](SelfSettings& s) { s.setApplicationInstallDirectory(location); });
    }

    // Waits for the move and for any change it queued behind itself.
    void waitForMove()
    {
        // Before a move starts, 0 finished equals 0 progress texts, so the first two conditions
        // could hold at once. The host call is what proves an outcome, which is why callers clear
        // host.calls before they change the location.
        ASSERT_TRUE(waitUntil([this] { return !feed->isMoving() && finished == progress.size() && !host.calls.isEmpty(); }, 60000));
        QCoreApplication::processEvents();
    }

    // A build of the program's own tree, as the installer leaves it.
    static void installBuild(const QString& root, const QString& type, const QString& build)
    {
        // The folders repeat the entry's values: type "T" and build "1" give apps/T/ch-0/1/.feed
        // below the root.
        const QJsonObject entry { { "id", type }, { "version", build }, { "build", build },
            { "package", QJsonObject { { "type", "tar.gz" } } } };
        writeFile(root + "/apps/" + type + "/ch-0/" + build + "/.feed", QJsonDocument(entry).toJson());
    }

    // What the registry lists, as "type build folder".
    QStringList listed() const
    {
        // Reads the registry's current list without a rescan, so a test that changes the disk by
        // hand has to call updateLocalFeed first.
        QStringList result;
        for (const LocalFeedItem& item : applications->getLocalInstalledFeed())
            result << item.getApplicationType() + " " + item.getBuild() + " " + item.getInstallDir();
        return result;
    }

    // Reads the file and not the settings object, since the file is what a later start would load.
    QString storedLocation() const { return JsonEditor::loadJsonFile(settingsFile).value.value("install_location").toString(); }

    // Declared first because the paths below are built from it; it is also destroyed last, after
    // the objects that use the folder.
    QTemporaryDir dir;
    QString oldRoot;
    QString settingsFile;
    SettingsManager settings;
    NotificationsProxy proxy;
    RecordingHost host;
    QObject receiver;
    NoRemoteFeed remote;
    DetectedApplicationsFeed detected { &remote };
    ChannelSettingsManager channelSettings;
    std::unique_ptr<LocalApplicationsFeed> feed;
    // Holds a plain pointer to the feed, so it has to go first. The declaration order sees to that
    // here; tests that replace the feed reset this one before it.
    std::unique_ptr<LocalApplications> applications;
    QStringList progress;
    int finished = 0;
};

} // namespace

// The cases share one fixture, so each starts at the root the one before left: the first goes from
// old to new0/nested, the second from there to new1/nested. The refused case comes last and stays
// at new2/nested.
TEST_F(MoveRoot, MovesTakesOverOrRefusesByWhatLiesAtBothRoots)
{
    const struct {
        const char* name;
        bool oldTree;
        bool existingNewTree;
        bool moved;
    } cases[] = {
        { "tree moves to a new folder", true, false, true },
        { "no tree: an empty one is made", false, false, true },
        { "no tree: the existing one is taken over", false, true, true },
        { "both trees: refused", true, true, false },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString from = feed->getInstallRoot();
        const QString to = dir.filePath(QStringLiteral("new%1/nested").arg(round++));
        // Drops the tree that the previous round brought here, so that oldTree alone decides
        // whether there is something to move.
        QDir(from + "/apps").removeRecursively();
        if (c.oldTree) {
            installBuild(from, "T", "1");
            // A type whose last channel was removed.
            QDir().mkpath(from + "/apps/E");
        }
        if (c.existingNewTree)
            installBuild(to, "U", "2");
        // Brings the registry in line with the folders made by hand. A refused move must leave
        // exactly this list.
        applications->updateLocalFeed();
        const QStringList before = listed();
        host.calls.clear();
        progress.clear();
        finished = 0;

        changeLocation(to);
        waitForMove();

        // A refused move also shows its progress text and ends once; otherwise the window would
        // stay blocked or the counts would drift apart.
        EXPECT_EQ(progress, QStringList { "Moving installed tools to " + to });
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(host.calls, QStringList { c.moved ? CHANGED : FAILED });
        EXPECT_EQ(feed->getInstallRoot(), c.moved ? to : from);
        // The new location is already stored when the feed hears of it, so a refusal has to write
        // the old one back. Setting and root must agree in both outcomes.
        EXPECT_EQ(storedLocation(), c.moved ? to : from);
        // The registry was rescanned at the new place, or not at all.
        QStringList expected;
        if (c.moved && c.oldTree)
            expected << "T 1 " + to + "/apps/T/ch-0/1";
        if (c.moved && c.existingNewTree)
            expected << "U 2 " + to + "/apps/U/ch-0/2";
        EXPECT_EQ(listed(), c.moved ? expected : before);
        // Holds in all four cases: the tree was moved here, made empty, taken over, or is the
        // existing one that caused the refusal.
        EXPECT_TRUE(QDir(to + "/apps").exists());
        EXPECT_EQ(QFile::exists(from + "/apps/T/ch-0/1/.feed"), c.oldTree && !c.moved);
        EXPECT_EQ(QFile::exists(to + "/apps/T/ch-0/1/.feed"), c.oldTree && c.moved);
        EXPECT_EQ(QFile::exists(to + "/apps/U/ch-0/2/.feed"), c.existingNewTree);
        // An "apps" folder that already lies at the target must not become the parent of the moved
        // one.
        EXPECT_FALSE(QFileInfo::exists(to + "/apps/apps"));
        // The type folder without a channel is not carried along: after a move it is gone from the
        // old root and absent from the new one, while a refusal leaves it in place.
        EXPECT_FALSE(QFileInfo::exists(to + "/apps/E"));
        EXPECT_EQ(QFileInfo::exists(from + "/apps/E"), c.oldTree && !c.moved);
    }
}

// All three spellings clean to oldRoot, for example old/x/.. to old, though no folder x exists. A
// comparison of the raw strings would start a move of the tree onto itself.
TEST_F(MoveRoot, SameCleanedLocationMovesNothing)
{
    writeFile(oldRoot + "/apps/T/ch-0/1/bin/tool");
    for (const QString& same : { oldRoot + "/", oldRoot + "/./", oldRoot + "/x/.." })
        changeLocation(same);
    // waitForMove cannot be used, as no message is expected and it would run into its timeout.
    // Running the pending events gives a wrongly queued move the chance to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(feed->isMoving());
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(feed->getInstallRoot(), oldRoot);
    EXPECT_TRUE(QFile::exists(oldRoot + "/apps/T/ch-0/1/bin/tool"));
}

// Covers the tree's own folder and a folder deeper in it that does not exist yet. The refusal must
// come before the target is created, so apps/T/sub has to be absent afterwards.
TEST_F(MoveRoot, ALocationInsideTheTreeIsRefused)
{
    writeFile(oldRoot + "/apps/T/ch-0/1/bin/tool");
    // progress and finished are not cleared between the rounds; waitForMove needs them equal, not
    // at a given number.
    for (const QString& inside : { oldRoot + "/apps", oldRoot + "/apps/T/sub" }) {
        host.calls.clear();
        changeLocation(inside);
        waitForMove();
        EXPECT_EQ(host.calls, QStringList { "error:Cannot move installed tools into their own folder: " + inside });
        EXPECT_EQ(storedLocation(), oldRoot);
        EXPECT_EQ(feed->getInstallRoot(), oldRoot);
    }
    EXPECT_TRUE(QFile::exists(oldRoot + "/apps/T/ch-0/1/bin/tool"));
    EXPECT_FALSE(QFileInfo::exists(oldRoot + "/apps/apps"));
    EXPECT_FALSE(QFileInfo::exists(oldRoot + "/apps/T/sub"));
}

// The second location must neither be dropped nor cut the first move short. It becomes a move of
// its own from first to second, hence two progress texts and two success messages.
TEST_F(MoveRoot, ChangeDuringAMoveIsMadeAfterIt)
{
    writeFile(oldRoot + "/apps/T/ch-0/1/bin/tool");
    const QString first = dir.filePath("first");
    const QString second = dir.filePath("second");
    changeLocation(first);
    // Makes sure that the second change really arrives during the first move; otherwise the test
    // would say nothing about queueing.
    ASSERT_TRUE(feed->isMoving());
    changeLocation(second);
    // Waits for exact counts, since waitForMove could return between the two moves, when one
    // progress text, one finish and one message already match.
    ASSERT_TRUE(waitUntil([this] { return finished == 2 && host.calls.size() == 2 && !feed->isMoving(); }, 60000));

    EXPECT_EQ(progress, (QStringList { "Moving installed tools to " + first, "Moving installed tools to " + second }));
    EXPECT_EQ(host.calls, (QStringList { CHANGED, CHANGED }));
    EXPECT_EQ(feed->getInstallRoot(), second);
    EXPECT_TRUE(QFile::exists(second + "/apps/T/ch-0/1/bin/tool"));
    EXPECT_FALSE(QFileInfo::exists(first + "/apps"));
}

// The target lies in the same temporary folder as the old root, so the space is checked even where
// a rename would need none.
TEST_F(MoveRoot, TooLittleFreeSpacePutsTheSettingBack)
{
    // A sparse file takes no space but counts with its full length.
    const QString big = oldRoot + "/apps/T/ch-0/1/big.bin";
    writeFile(big);
    {
        // The file is extended to 2^40 bytes, which the message shows as 1 TB. The block closes it
        // before the move starts.
        QFile file(big);
        ASSERT_TRUE(file.resize(qint64(1) << 40));
    }
    const QString to = dir.filePath("elsewhere");
    changeLocation(to);
    waitForMove();

    ASSERT_EQ(host.calls.size(), 1);
    // The free space depends on the machine, so the pattern fixes the needed size and leaves the
    // available number and its unit open.
    EXPECT_TRUE(QRegularExpression("^error:Not enough free space on target partition: needed 1 TB, available \\d+ (bytes|KB|MB|GB|TB)$")
                    .match(host.calls.first())
                    .hasMatch())
        << host.calls.first().toStdString();
    EXPECT_EQ(storedLocation(), oldRoot);
    // The settings object in memory has to return to the old root as well as the file; if the two
    // differed, the next write could store the refused location.
    EXPECT_EQ(settings.getSettings().getApplicationInstallDirectory(), oldRoot);
    EXPECT_EQ(feed->getInstallRoot(), oldRoot);
    EXPECT_EQ(QFileInfo(big).size(), qint64(1) << 40);
    EXPECT_FALSE(QFileInfo::exists(to + "/apps"));
    // The put-back setting matches the root: no second move starts.
    EXPECT_EQ(progress.size(), 1);
    EXPECT_EQ(finished, 1);
}

// A move across volumes that fails copies part or all of the tree first. The
// tree then must neither be nested into a second "apps" nor lose a file.
struct CrossVolumeCase {
    const char* name;
    // Adds a file that the copy cannot read, so that it fails part of the way.
    bool unreadableFile;
    // The expected outcome: whether the new root takes over.
    bool moved;
};

// GoogleTest finds this by the argument's type and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const CrossVolumeCase& c, std::ostream* out) { *out << c.name; }

class MoveAcrossVolumes : public MoveRoot, public ::testing::WithParamInterface<CrossVolumeCase> { };

TEST_P(MoveAcrossVolumes, FailedMoveNeverNestsOrLosesFiles)
{
    struct stat here { };
    struct stat shm { };
    // A rename cannot cross volumes, so the move has to copy and then delete. With both folders on
    // one device the test would not reach that path and is skipped.
    if (stat(dir.path().toLocal8Bit().constData(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a volume of its own";
    const CrossVolumeCase c = GetParam();

    QTemporaryDir target(QStringLiteral("/dev/shm/ambrel-move-XXXXXX"));
    ASSERT_TRUE(target.isValid());
    const QString build = oldRoot + "/apps/T/ch-0/1";
    writeFile(build + "/bin/tool", "tool");
    writeFile(build + "/lib/data", "data");
    if (c.unreadableFile) {
        writeFile(build + "/secret", "secret");
        // Takes every permission away, so the unprivileged user's copy stops at this file.
        QFile::setPermissions(build + "/secret", {});
    }
    // QTemporaryDir makes its folder for the owner alone, so the way down to the tools has to be
    // opened for the user who runs the move.
    for (const QString& folder :
        { dir.path(), oldRoot, oldRoot + "/apps", oldRoot + "/apps/T", oldRoot + "/apps/T/ch-0", build + "/bin", build + "/lib" })
        makeReachable(folder);
    // The move runs as the unprivileged user, who must still be able to
    // write the target and put the setting back. The target is that user's
    // own: one that others could write to is no install location.
    ASSERT_EQ(chown(QFile::encodeName(target.path()).constData(), AnotherUser::ID, AnotherUser::ID), 0);
    // Qt's flags have one hex digit each for owner, user, group and others: 0x7777 is read, write
    // and execute for all of them, 0x6666 read and write. The folder is opened too because the
    // move's journal is written next to the settings file.
    QFile::setPermissions(QFileInfo(settingsFile).absolutePath(), QFileDevice::Permissions(0x7777));
    QFile::setPermissions(settingsFile, QFileDevice::Permissions(0x6666));
    const QString to = target.filePath("root");
    {
        // The build folder turns read-only, so nothing of the source can be deleted.
        ReadOnlyFolder readOnly(build);
        // If the folder could still be changed, the source would simply be deleted and the case
        // would pass without testing anything.
        ASSERT_TRUE(readOnly.isEffective());
        changeLocation(to);
        waitForMove();
    }
    EXPECT_EQ(host.calls, QStringList { c.moved ? CHANGED : FAILED });
    EXPECT_EQ(storedLocation(), c.moved ? to : oldRoot);
    EXPECT_EQ(feed->getInstallRoot(), c.moved ? to : oldRoot);
    EXPECT_FALSE(QFileInfo::exists(to + "/apps/apps"));
    // A copy that failed leaves nothing at the new root: the move is done
    // or not begun.
    EXPECT_EQ(QFile::exists(to + "/apps/T/ch-0/1/bin/tool"), c.moved);
    EXPECT_EQ(QFile::exists(to + "/apps/T/ch-0/1/lib/data"), c.moved);
    // Hidden entries are included so that a staging folder such as .apps-moving-in would be
    // noticed. The list is also empty when the new root does not exist at all.
    EXPECT_EQ(QDir(to).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), c.moved ? QStringList { "apps" } : QStringList());
    // The source is whole in both cases; after success it is a leftover,
    // which the move's record, kept, names to the next start.
    EXPECT_TRUE(QFile::exists(build + "/bin/tool"));
    EXPECT_TRUE(QFile::exists(build + "/lib/data"));
    EXPECT_EQ(QFile::exists(build + "/secret"), c.unreadableFile);
    const QString journal = dir.filePath(QStringLiteral("settings/.install-location-move.json"));
    // The journal stays just where there is something left to do: the old tree still to be deleted
    // after a successful move. A failed move needs no follow-up and leaves none.
    EXPECT_EQ(QFileInfo::exists(journal), c.moved);
    if (!c.moved)
        return;
    // Now that it can, the next start removes it.
    applications.reset();
    // Building a feed stands for the next start: it reads the journal, keeps the new root, deletes
    // the old tree and then the journal. The registry was reset first because it points to the
    // feed replaced here.
    feed = std::make_unique<LocalApplicationsFeed>(&settings, &proxy);
    EXPECT_EQ(feed->getInstallRoot(), to);
    EXPECT_FALSE(QFileInfo::exists(oldRoot + "/apps"));
    EXPECT_FALSE(QFileInfo::exists(journal));
}

// The build folder is read-only in both cases, so the source cannot be deleted in either. What
// decides is the copy: a complete one counts as moved, an incomplete one is undone.
INSTANTIATE_TEST_SUITE_P(Cases, MoveAcrossVolumes,
    ::testing::Values(CrossVolumeCase { "source cannot be deleted: merged, leftovers stay", false, true },
        CrossVolumeCase { "a file cannot be read: the tree stays where it was", true, false }));

// What a move that a kill stopped leaves, and what the next start makes of
// it: a tree that reached the new root whole is taken there, anything less
// is taken back; either way the user is told and nothing is lost.
TEST_F(MoveRoot, AStartAfterAKilledMoveFinishesItOrTakesItBack)
{
    // The path where the feed looks for an unfinished move. The test writes the file itself
    // instead of killing a process.
    const QString journal = dir.filePath(QStringLiteral("settings/.install-location-move.json"));
    const struct {
        const char* name;
        // What lies at the new root: "staging" (a partial copy), "tree" (the
        // whole tree, renamed into place) or "".
        const char* atNewRoot;
        // The old tree: "whole", "part" (half removed) or "gone".
        const char* oldTree;
        // Goes into the journal as it is. It is true just in the last case, where the old tree was
        // already being removed.
        bool switched;
        // What the settings say at the start. The second case shows that they do not decide: they
        // name the new root, yet the partial copy sends the feed back to the old one.
        bool settingsNameNewRoot;
        bool finished;
        // %1 stands for the new root and %2 for the old one; an empty text means that no message
        // may appear.
        const char* message;
    } cases[] = {
        { "killed while copying", "staging", "whole", false, false, false,
            "error:The move of the installed tools to %1 was interrupted before they were all copied; they stay in %2." },
        { "killed while copying a setting changed by hand", "staging", "whole", false, true, false,
            "error:The move of the installed tools to %1 was interrupted before they were all copied; they stay in %2." },
        { "killed before the copy began", "", "whole", false, false, false,
            "error:The move of the installed tools to %1 was interrupted before they were all copied; they stay in %2." },
        { "killed after the rename within the volume", "tree", "gone", false, false, true,
            "info:The move of the installed tools to %1 was interrupted; it has now been finished." },
        { "killed before the switch", "tree", "whole", false, false, true,
            "info:The move of the installed tools to %1 was interrupted; it has now been finished." },
        { "killed while the old tree was removed", "tree", "part", true, true, true, "" },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old feed has to be gone before the settings change below, since its connection would
        // otherwise start a real move. The connection ends with the feed, which is why each round
        // connects the new one again later.
        applications.reset();
        feed.reset();
        const QString from = dir.filePath(QStringLiteral("from%1").arg(round));
        const QString to = dir.filePath(QStringLiteral("to%1").arg(round++));
        QDir(oldRoot).removeRecursively();
        // The tree as it was before the move, with a file of every build.
        const QString tree = QString::fromLatin1(c.atNewRoot) == "tree" ? to + "/apps" : from + "/apps";
        // installBuild adds "/apps" itself, so it gets the parent of the tree. Builds T and U both
        // exist in every case, at the new root for "tree" and at the old one otherwise.
        installBuild(QFileInfo(tree).path(), "T", "1");
        installBuild(QFileInfo(tree).path(), "U", "2");
        writeFile(tree + "/T/ch-0/1/bin/tool", "tool");
        // With the whole tree at the new root, this rebuilds what remained of the old one: T and U
        // for "whole", T alone for "part". In the other cases the old tree is already complete
        // from the lines above.
        if (QString::fromLatin1(c.atNewRoot) == "tree" && QString::fromLatin1(c.oldTree) != "gone") {
            installBuild(from, "T", "1");
            if (QString::fromLatin1(c.oldTree) == "whole")
                installBuild(from, "U", "2");
        }
        // A partial copy: T has its .feed file but no tool, and U is missing.
        if (QString::fromLatin1(c.atNewRoot) == "staging")
            writeFile(to + "/.apps-moving-in/T/ch-0/1/.feed", "{}");
        settings.updateSettings([&](SelfSettings& s) { s.setApplicationInstallDirectory(c.settingsNameNewRoot ? to : from); });
        writeFile(journal,
            QJsonDocument(
                QJsonObject { { "from", from }, { "to", to }, { "staging", to + "/.apps-moving-in" }, { "switched", c.switched } })
                .toJson());
        // Cleared before the feed is built, because the outcome is reported during or right after
        // its construction.
        host.calls.clear();

        feed = std::make_unique<LocalApplicationsFeed>(&settings, &proxy);
        applications = std::make_unique<LocalApplications>(feed.get(), &detected, &settings, &channelSettings, nullptr, nullptr);
        QCoreApplication::processEvents();
        applications->updateLocalFeed();

        const QString root = c.finished ? to : from;
        EXPECT_EQ(feed->getInstallRoot(), root);
        EXPECT_EQ(storedLocation(), root);
        QStringList builds = listed();
        builds.sort();
        // Both builds have to be listed, so taking the staging copy for the tree would fail here
        // for want of U. The list is sorted first because the registry's order does not matter.
        EXPECT_EQ(builds, (QStringList { "T 1 " + root + "/apps/T/ch-0/1", "U 2 " + root + "/apps/U/ch-0/2" }));
        EXPECT_EQ(QFile::exists(root + "/apps/T/ch-0/1/bin/tool"), true);
        EXPECT_FALSE(QFileInfo::exists(to + "/.apps-moving-in"));
        // Exactly one of the two roots holds a tree afterwards, and it is the one the feed uses.
        EXPECT_EQ(QFileInfo::exists(from + "/apps"), !c.finished);
        EXPECT_EQ(QFileInfo::exists(to + "/apps"), c.finished);
        EXPECT_FALSE(QFileInfo::exists(journal));
        const QString message = QString::fromLatin1(c.message).arg(to, from);
        EXPECT_EQ(host.calls, message.isEmpty() ? QStringList() : QStringList { message });

        // The next move goes as any other.
        QObject::connect(&settings, &SettingsManager::settingsChanged, feed.get(),
            [this](SelfSettings, SelfSettings) { feed->onSettingsChange(&settings, applications.get()); });
        host.calls.clear();
        // Cleared together with finished, as waitForMove compares the two.
        progress.clear();
        finished = 0;
        const QString next = dir.filePath(QStringLiteral("next%1").arg(round));
        changeLocation(next);
        waitForMove();
        EXPECT_EQ(host.calls, QStringList { CHANGED });
        EXPECT_TRUE(QFile::exists(next + "/apps/T/ch-0/1/bin/tool"));
        builds = listed();
        builds.sort();
        EXPECT_EQ(builds, (QStringList { "T 1 " + next + "/apps/T/ch-0/1", "U 2 " + next + "/apps/U/ch-0/2" }));
    }
}

// A move to a location another user controls is refused before anything is
// touched, with why; a location of the user's own then takes the tree.
TEST_F(MoveRoot, ALocationAnotherUserControlsIsRefusedWithWhy)
{
    // Giving a folder to another user takes superuser rights, so the test is skipped without them.
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "folders of another user need the superuser";
    const QString shared = dir.filePath(QStringLiteral("shared"));
    const QString open = dir.filePath(QStringLiteral("open"));
    for (const QString& folder : { shared, open }) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(chown(QFile::encodeName(folder).constData(), AnotherUser::ID, AnotherUser::ID), 0);
    }
    // The sticky bit keeps other users from deleting entries that are not theirs, but not the
    // folder's owner, so a shared folder owned by somebody else is still refused. chmod sets the
    // bits exactly, where mkpath is subject to the umask.
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0777), 0);
    installBuild(oldRoot, "T", "1");
    applications->updateLocalFeed();
    // A target may be the foreign folder itself or a child that does not exist yet. For open/tools
    // the message names open/tools as the location and open as the reason.
    const struct {
        const char* location;
        QString target;
        QString why;
    } cases[] = {
        { "another user's shared sticky folder", shared, shared + " belongs to another user" },
        { "in another user's shared sticky folder", shared + "/tools", shared + " belongs to another user" },
        { "another user's 0777 folder", open, open + " belongs to another user" },
        { "under a folder another user can write", open + "/tools", open + " belongs to another user" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        host.calls.clear();
        changeLocation(c.target);
        waitForMove();
        ASSERT_EQ(host.calls.size(), 1);
        // Start and end are checked apart, so the text may say more between the reason and the
        // advice.
        EXPECT_TRUE(host.calls.first().startsWith("error:The install location " + c.target + " is not safe: " + c.why))
            << host.calls.first().toStdString();
        EXPECT_TRUE(host.calls.first().endsWith(". Choose a folder that only you can change.")) << host.calls.first().toStdString();
        EXPECT_EQ(storedLocation(), oldRoot);
        EXPECT_EQ(feed->getInstallRoot(), oldRoot);
        EXPECT_TRUE(QFile::exists(oldRoot + "/apps/T/ch-0/1/.feed"));
        // The refusal comes before anything is written, even though the target's permissions would
        // have allowed it.
        EXPECT_FALSE(QFileInfo::exists(c.target + "/apps"));
    }
    // Shows that the refusals came from the folders' owner and that the feed can still move after
    // four of them, here into a folder whose parents are missing.
    const QString mine = dir.filePath(QStringLiteral("mine/tools"));
    host.calls.clear();
    changeLocation(mine);
    waitForMove();
    EXPECT_EQ(host.calls, QStringList { CHANGED });
    EXPECT_TRUE(QFile::exists(mine + "/apps/T/ch-0/1/.feed"));
}
