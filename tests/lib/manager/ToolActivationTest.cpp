/*
 * Checks how installed demo tools are started or refused, and what a refresh tells the user, by
 * driving a whole ManagerWorld. The demo launcher writes a line to a marker file named in the
 * environment, and the tests read that file back to learn which tools ran and in what order. A
 * started tool writes in its own time, so a test waits for a number of lines before it compares
 * them. Refusals are checked by the returned error, by the notification and by the lack of marker
 * lines. The tests that need another user's folders skip themselves where they can't play one.
 */
#include "support/ManagerWorld.h"

#include "packages/ApplicationRunAction.h"
#include "support/AnotherUser.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"
#include "toolconfig/OpenItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString BUILD = QStringLiteral("261.2300.15");

// Each test gets a world and a marker file of its own, so the count of starts begins at zero.
class ToolActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tells the launcher where to write its line; started() reads the same path.
        world.environment.set("AMBREL_DEMO_MARKER", world.dir.filePath("marker.txt").toUtf8());
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
    }

    // The tools started so far, as the demo launcher writes them.
    QStringList started() const
    {
        QFile file(world.dir.filePath("marker.txt"));
        // No file yet means that nothing has started, which is an empty list and not an error.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The line break after the last entry would otherwise give an empty part and count as one
        // more start.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Waits for `count` lines in all since the test began, not for that many new ones, so callers
    // pass a running total: 1, 2, 3, 4. More lines also end the wait, which is why the exact list
    // is compared afterwards.
    bool waitForStarts(int count)
    {
        return waitUntil([&] { return started().size() >= count; }, 30000);
    }

    // Names a tool and a channel without looking whether they are installed, so a test can also
    // ask for a tool that is gone.
    static QJsonObject openItem(const QString& type, const QString& channel)
    {
        return { { "feed_item", QJsonObject { { "id", type }, { "channel_id", channel } } } };
    }

    ManagerWorld world;
};

TEST_F(ToolActivation, StartsAToolAndOpensProjectsWithTheChosenTheDominatingOrTheFirstInstalledTool)
{
    ASSERT_TRUE(world
                    .publishFeed(world.demoFeedWith("demo-lite",
                        [](QJsonObject& entry) {
                            // Written "Gone-Tool" here and asked for as "gone-tool" below, so the
                            // third start also shows that the match ignores case.
                            entry.insert("activation", QJsonObject { { "dominates", QJsonArray { "Gone-Tool" } } });
                        }))
                    .ok);
    ASSERT_TRUE(world.installTool("demo-ide", BUILD));
    ASSERT_TRUE(world.installTool("demo-lite", BUILD));

    const QJsonObject ide = world.localTool("demo-ide", "ch-0");
    EXPECT_TRUE(world.manager->activateApplication(ide, ide.value("default_open_item").toObject()).ok);
    ASSERT_TRUE(waitForStarts(1));
    EXPECT_EQ(started(), QStringList { "demo-ide " + BUILD });

    const QString path = world.dir.filePath("project");
    QDir().mkpath(path);
    Project project("project", path, path, QString(), QDateTime::currentDateTimeUtc());
    // The project lists demo-ide alone. demo-lite can therefore start only by dominating the tool
    // asked for, and the last fallback can only end at demo-ide.
    for (const LocalFeedItem& item : world.local->getLocalInstalledFeed()) {
        if (item.getApplicationType() == "demo-ide")
            project.appendOpenItem(OpenItem(item, QString()));
    }
    ASSERT_EQ(project.openItems().size(), 1);
    world.projects.projects = { project };
    // The rebuilt model gives the project in the form in which the page would hand it back.
    world.refreshModel();
    const QJsonObject pageProject = world.model().value("projects").toArray().first().toObject();

    // demo-ide is installed in ch-0, so no fallback is needed.
    world.manager->openProject(pageProject, openItem("demo-ide", "ch-0"));
    ASSERT_TRUE(waitForStarts(2));

    // The chosen tool is gone: its default is forgotten and a dominating tool starts.
    world.settings->updateSettings([&](SelfSettings& s) { s.setDefaultOpenItem(path, "gone-tool", "ch-3"); });
    world.manager->openProject(pageProject, openItem("gone-tool", "ch-3"));
    ASSERT_TRUE(waitForStarts(3));
    // Searching the whole settings text for the key is enough, as the default set above is the
    // only one in this test.
    EXPECT_FALSE(QJsonDocument(world.settings->getSettingsJson()).toJson().contains("default_open_item"));

    // No dominating tool either: the project's first installed open item.
    world.manager->openProject(pageProject, openItem("other-tool", "ch-9"));
    ASSERT_TRUE(waitForStarts(4));
    // In order: the direct start, the chosen demo-ide, demo-lite in place of gone-tool, and the
    // project's own demo-ide in place of other-tool.
    EXPECT_EQ(started(), (QStringList { "demo-ide " + BUILD, "demo-ide " + BUILD, "demo-lite " + BUILD, "demo-ide " + BUILD }));
    EXPECT_EQ(world.notifications.errors(), QStringList());

    // A project folder that is gone.
    QDir(path).removeRecursively();
    // The message is there as soon as openProject() returns, so no wait comes before the
    // comparison.
    world.manager->openProject(pageProject, openItem("demo-ide", "ch-0"));
    EXPECT_EQ(world.notifications.errors(), QStringList { "Project " + path + " doesn't exist" });
    // An empty feed item names no tool, so the lookup fails. The same text is returned and shown
    // as a notification.
    EXPECT_EQ(world.manager->activateApplication(QJsonObject { { "feed_item", QJsonObject {} } }, {}).error, "LocalEntry not found");
    EXPECT_EQ(world.notifications.errors().last(), "LocalEntry not found");
}

TEST_F(ToolActivation, TheLinkRefreshLeavesAChannelThatAnotherActionHoldsAlone)
{
    ASSERT_TRUE(world.installTool("demo-ide", BUILD));
    // The install has left its own events in the log; without this they would mix with those of
    // the refresh.
    world.handlerEvents.clear();

    world.manager->bulkUpdateOSLinks();
    // The log is read before any wait, so bulkUpdateOSLinks() must have called both handlers by
    // the time it returns.
    EXPECT_EQ(world.handlerLog(), (QStringList { "first refresh demo-ide ch-0", "second refresh demo-ide ch-0" }));
    ASSERT_TRUE(world.waitUntilIdle());

    world.handlerEvents.clear();
    const LocalFeedItem item = world.local->getLocalInstalledFeed().first();
    ASSERT_EQ(item.getApplicationType(), "demo-ide");
    std::unique_ptr<ActionProgress> other(world.progress.createProgress("other", ActionProgress::NORMAL, true));
    // Plays another action on the same channel: with this subscription in place the refresh can't
    // claim the channel.
    ASSERT_TRUE(world.pendingActions.subscribe(item, other.get()).has_value());
    MessageRecorder log;
    world.manager->bulkUpdateOSLinks();
    // A held channel is passed over, not waited for: the call returns and no handler has run.
    EXPECT_TRUE(world.handlerLog().isEmpty());
    bool lockLogged = false;
    for (const QString& line : log.messages(QtCriticalMsg))
        lockLogged = lockLogged || line.startsWith("Failed to lock ");
    EXPECT_TRUE(lockLogged);
}

TEST_F(ToolActivation, AUserRefreshTellsTheUpdateCount)
{
    ASSERT_TRUE(world.installTool("demo-ide", BUILD));
    // Raising the model's signal by hand leaves the download out and tests only the reaction to a
    // user's request.
    emit world.modelSignals->onModelUpdated(USER_REQUEST);
    EXPECT_TRUE(waitUntil([&] { return world.notifications.infos().contains("No updates available"); }));
    // The installed build is the newest in the demo feed, hence 0.
    EXPECT_EQ(world.manager->getUpdatesCount(), 0);
}

// A check the user asks for that reaches no feed says so, and why, instead
// of reporting the older feed's updates; one that reaches them tells the count.
TEST_F(ToolActivation, AUserRefreshThatReachesNoFeedSaysSoInsteadOfNoUpdates)
{
    ASSERT_TRUE(world.installTool("demo-ide", BUILD));
    QStringList failures;
    QObject::connect(world.manager.get(), &ApplicationManager::userRefreshFailed, [&](const QString& message) { failures << message; });

    // The fault is set for every path, so no feed can be reached, while the model still holds the
    // one from the start.
    ASSERT_TRUE(world.publisher.setFaults({ { "*", QJsonObject { { "status", 503 } } } }));
    world.manager->scheduleApplicationsListRefresh(USER_REQUEST);
    const QString failure = "Could not check for updates: the server answered 503 Service Unavailable";
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList { failure });
    EXPECT_EQ(world.notifications.errors(), QStringList { failure });
    // The older feed would give a count of 0 and thus this very message, so its absence shows that
    // the failure was not taken for a result.
    EXPECT_FALSE(world.notifications.infos().contains("No updates available"));

    // An empty object takes the faults away again.
    ASSERT_TRUE(world.publisher.setFaults(QJsonObject()));
    world.manager->scheduleApplicationsListRefresh(USER_REQUEST);
    EXPECT_TRUE(waitUntil([&] { return world.notifications.infos().contains("No updates available"); }));
    ASSERT_TRUE(world.waitUntilIdle());
    // Still the one from the first check: the second ended without a failure.
    EXPECT_EQ(failures.size(), 1);
}

// The message and the row say what went wrong with the feed: the connection
// itself may well be fine.
TEST(UpToDateRunner, WithoutAFeedTellsTheUserWhatHappenedAndSkipsTheAction)
{
    // %1 stands for the server's address, which is filled in later because the port is known only
    // once the world runs.
    const struct {
        const char* name;
        QJsonObject fault;
        QString problem;
    } cases[] = {
        { "server error", { { "status", 500 } }, "the server answered 500 Internal Server Error" },
        { "service unavailable", { { "status", 503 } }, "the server answered 503 Service Unavailable" },
        { "dropped body", { { "drop_after", 10 } }, "the download server %1 closed the connection before the end" },
        { "redirect loop", { { "redirect", "/loop" } }, "the download server %1 redirected the request in a loop" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A world for each case keeps the notifications of one case out of the next.
        ManagerWorld world;
        ASSERT_TRUE(world.start().ok);
        // Set only after start(), so the world comes up normally and the fault meets the action's
        // own request for the feed.
        ASSERT_TRUE(world.publisher.setFaults({ { "*", c.fault } }));
        bool acted = false;
        bool completed = false;
        QStringList errors;
        QString id;
        // `id` is still empty here and gets its value from the call below; the lambda holds it by
        // reference and compares with the value of the moment.
        QObject::connect(&world.progress, &ProgressManager::progressUpdate, [&](const QJsonObject& total) {
            for (const QJsonValue item : total["subprogress"].toArray())
                if (item["id"].toString() == id && !item["error"].toString().isEmpty())
                    errors << item["error"].toString();
        });
        id = world.manager->executeUnderUpToDateModel(
            "Working", [&](ApplicationManagerModel&, ActionProgress*) { acted = true; },
            [&](Result<void> result, ActionProgress*) { completed = result.ok; });
        ASSERT_TRUE(world.waitUntilIdle());
        EXPECT_FALSE(acted);
        // The completion gets an ok result although the action was skipped, so a caller must not
        // take ok as proof that the action ran.
        EXPECT_TRUE(completed);
        // The two status cases have no %1, and arg() leaves their text as it is.
        const QString sentence = "Could not get the list of tools: " + c.problem.arg("127.0.0.1:" + QString::number(world.publisher.port()))
            + ". Try again later.";
        EXPECT_EQ(world.notifications.errors(), QStringList { sentence });
        // The action's own progress ends with the same, for the row that asked.
        world.progress.calculateTotalProgress();
        // The same error can arrive with several progress updates, so only distinct texts are
        // compared.
        errors.removeDuplicates();
        EXPECT_EQ(errors, QStringList { sentence });
    }
}

// Tools are neither installed into nor started from an install location that
// another user controls: each refusal says why, on the tool's row (the
// request's answer, the install's error) and in a message. Once the location
// is the user's own again, both work.
TEST_F(ToolActivation, NothingIsInstalledIntoOrStartedFromALocationAnotherUserControls)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "folders of another user need the superuser";
    // Installed while the location is still the user's own, so that there is something to start
    // once it has changed hands.
    ASSERT_TRUE(world.installTool("demo-ide", BUILD));
    const QString root = world.dir.filePath("root");
    const QByteArray rootName = QFile::encodeName(root);
    // A group of -1 leaves the group as it is, so only the owner changes.
    ASSERT_EQ(chown(rootName.constData(), AnotherUser::ID, static_cast<gid_t>(-1)), 0);
    // The mode opens the folder to everyone as well, yet the sentence below speaks of the owner
    // alone.
    ASSERT_EQ(chmod(rootName.constData(), 0777), 0);
    // The user id may have no entry in the user database; "?" then takes the place of the name.
    const passwd* other = getpwuid(AnotherUser::ID);
    const QString sentence = "The install location " + root + " is not safe: " + root + " belongs to another user ("
        + QString::fromLocal8Bit(other != nullptr ? other->pw_name : "?") + "). Choose a folder that only you can change.";

    const QJsonObject ide = world.localTool("demo-ide", "ch-0");
    EXPECT_EQ(world.manager->activateApplication(ide, ide.value("default_open_item").toObject()).error, sentence);
    // The notification puts a text and a colon before the sentence, while the returned error is
    // the bare sentence, hence endsWith().
    EXPECT_TRUE(world.notifications.errors().last().endsWith(": " + sentence)) << world.notifications.errors().last().toStdString();
    // Starts that come by other ways (a project, an address) meet the same check.
    const std::unique_ptr<ApplicationRunAction> run(world.local->run(world.local->getLocalInstalledFeed().first()));
    // This action comes straight from the local feed and not through activateApplication(), so the
    // refusal can't rest on a check made there alone.
    EXPECT_EQ(run->startActivateFrame().error, sentence);

    EXPECT_FALSE(world.installTool("demo-lite", BUILD));
    EXPECT_EQ(world.notifications.errors().last(), sentence);
    // The refusal comes early enough that not even the tool's folder is left.
    EXPECT_FALSE(QFileInfo::exists(root + "/apps/demo-lite"));
    // A tool started by mistake would write its line late; an empty list says something only after
    // the running tasks have ended.
    world.waitUntilNoTaskRuns();
    EXPECT_TRUE(started().isEmpty());

    ASSERT_EQ(chown(rootName.constData(), geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(rootName.constData(), 0700), 0);
    // `ide` was read before the refusals and is still good: only the folder's owner and mode have
    // changed since.
    EXPECT_TRUE(world.manager->activateApplication(ide, ide.value("default_open_item").toObject()).ok);
    ASSERT_TRUE(waitForStarts(1));
    EXPECT_TRUE(world.installTool("demo-lite", BUILD));
}

// Another user who can write to a folder between the install location and a
// tool's program (a build folder made under a umask of 000) swaps the folder
// holding the program for one of their own: no start runs their program,
// and each way of starting refuses with the install location's sentence and
// why. With the build's own folder back, the tool starts again.
TEST_F(ToolActivation, NoStartRunsAProgramAnotherUserCouldSwap)
{
    if (!AnotherUser::canPlay())
        GTEST_SKIP() << "playing another user needs the superuser";
    ASSERT_TRUE(world.installTool("demo-ide", BUILD));
    const QString root = world.dir.filePath("root");
    const QString build = world.channelDir("demo-ide", "ch-0") + "/" + BUILD;
    const QByteArray buildName = QFile::encodeName(build);
    // These paths are encoded up front because the other user's part below works with plain system
    // calls.
    const QByteArray bin = QFile::encodeName(build + "/bin");
    const QByteArray kept = QFile::encodeName(build + "/bin.kept");
    const QByteArray program = QFile::encodeName(build + "/bin/demo-ide.sh");
    // This program writes no marker line, so started() would not notice it running; the refusals
    // have to show that it didn't.
    const QByteArray theirs = "#!/bin/sh\nexit 0\n";
    // The other user reaches the build; it is open to them.
    ASSERT_EQ(chmod(QFile::encodeName(world.dir.path()).constData(), 0711), 0);
    // Who may write to a folder may rename what is in it, whoever owns it, as long as no sticky
    // bit is set. So bin can be swapped although its own mode is untouched.
    ASSERT_EQ(chmod(buildName.constData(), 0777), 0);
    ASSERT_TRUE(AnotherUser::run([&] {
        // bin is moved aside and not deleted: emptying it would need write access to bin itself,
        // and the test puts it back at the end.
        if (rename(bin.constData(), kept.constData()) != 0 || mkdir(bin.constData(), 0755) != 0)
            return false;
        // O_EXCL fails on a file that already exists, so success means that the other user created
        // the program and owns it.
        const int file = open(program.constData(), O_CREAT | O_WRONLY | O_EXCL, 0755);
        return file >= 0 && write(file, theirs.constData(), size_t(theirs.size())) == theirs.size() && close(file) == 0;
    }));
    const passwd* other = getpwuid(AnotherUser::ID);
    // The sentence names the program, not the new bin folder, though both belong to the other
    // user.
    const QString sentence = "The install location " + root + " is not safe: " + QFile::decodeName(program) + " belongs to another user ("
        + QString::fromLocal8Bit(other != nullptr ? other->pw_name : "?") + "). Choose a folder that only you can change.";

    const QJsonObject ide = world.localTool("demo-ide", "ch-0");
    EXPECT_EQ(world.manager->activateApplication(ide, ide.value("default_open_item").toObject()).error, sentence);
    EXPECT_TRUE(world.notifications.errors().last().endsWith(": " + sentence)) << world.notifications.errors().last().toStdString();
    const std::unique_ptr<ApplicationRunAction> run(world.local->run(world.local->getLocalInstalledFeed().first()));
    // The same action is asked twice, for a project and for an address, and must refuse each time.
    EXPECT_EQ(run->startActivateProject(world.dir.path()).error, sentence);
    EXPECT_EQ(run->startActivateProtocol("halvorn://demo-ide/open?file=a").error, sentence);
    world.waitUntilNoTaskRuns();
    EXPECT_TRUE(started().isEmpty());

    // rename() can't replace a folder that has something in it, so theirs goes first.
    ASSERT_TRUE(QDir(QFile::decodeName(bin)).removeRecursively());
    ASSERT_EQ(rename(kept.constData(), bin.constData()), 0);
    ASSERT_EQ(chmod(buildName.constData(), 0755), 0);
    EXPECT_TRUE(world.manager->activateApplication(ide, ide.value("default_open_item").toObject()).ok);
    // The marker line also proves that the tool's own launcher is back, as the other program would
    // have written none.
    ASSERT_TRUE(waitForStarts(1));
}

} // namespace
