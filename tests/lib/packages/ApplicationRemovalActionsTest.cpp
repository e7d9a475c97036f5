/*
 * Runs the uninstall, single-build removal and clean-up actions on demo builds in a temporary tree
 * and checks what is gone from disk, what stays and which error comes back. The tests install
 * builds, start an action with the fixture's progress and then look at the file system; build
 * removal and clean-up also report through a callback, which shows whether an action got as far as
 * removing. Refusals are provoked by a process working in the folder, a subfolder that cannot be
 * deleted, symbolic links and folders that do not look like a tool. A second temporary directory
 * holds files and tools outside the tree.
 */
#include "foundation/ProgressManager.h"
#include "packages/ApplicationCleanUpAction.h"
#include "packages/ApplicationRemoveBuildAction.h"
#include "packages/ApplicationUninstallAction.h"
#include "packages/RemovalTargetCheck.h"

#include "DemoBuildFixture.h"
#include "support/MessageRecorder.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace {

// Far longer than a test runs, so the manager's ticking plays no part in the results.
constexpr int kNeverTicks = 3600 * 1000;

// A process that works from a directory, as a running tool does, until the
// object ends.
class ProcessIn {
public:
    // The sleep program lies outside the build, so its working directory is the one thing that
    // ties it to the folder.
    explicit ProcessIn(const QString& directory)
    {
        m_process.setWorkingDirectory(directory);
        m_process.start(QStringLiteral("sleep"), { QStringLiteral("600") });
        // Starting is asynchronous. Without this wait the action could look for running processes
        // before this one exists and go on to delete the build.
        m_process.waitForStarted();
    }
    ~ProcessIn()
    {
        m_process.kill();
        // Killing only sends a signal. The wait makes sure the process is gone before the test
        // goes on to a removal that must find the folder free.
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

class ApplicationRemovalActionsTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running with unusable paths.
    void SetUp() override { ASSERT_TRUE(root.isValid() && outside.isValid()); }

    // A failed installation is recorded as a test failure and gives an empty list. Callers using
    // value(0) then get a default item, while those that index the list must check its size first.
    QList<LocalFeedItem> demoBuilds(const QStringList& builds, const QString& channelId = QStringLiteral("ch-0"))
    {
        const auto items = installDemoBuilds(root.path(), QStringLiteral("pravik"), builds, channelId);
        EXPECT_TRUE(items.ok) << qPrintable(items.error);
        return items.ok ? items.value : QList<LocalFeedItem>();
    }

    static bool exists(const QString& path) { return QFileInfo::exists(path); }

    QTemporaryDir root;
    QTemporaryDir outside;
    ProgressManager manager { nullptr, kNeverTicks };
    // Declared after the manager that creates it, so it is also destroyed before it. It starts as
    // not cancelable, which lets a test see an action switch that on.
    std::unique_ptr<ActionProgress> progress { manager.createProgress(QStringLiteral("Task"), ActionProgress::NORMAL, false) };
};

TEST_F(ApplicationRemovalActionsTest, RunningToolBlocksUninstallAndBuildRemoval)
{
    const LocalFeedItem item = demoBuilds({ "1.0.1" }).value(0);
    // The comparison is exact, and the two spaces after the build number are part of the message.
    const QString running = QStringLiteral("pravik 1.0.1  is still running. Will not remove it.");
    int removedCalls = 0;
    {
        // The process works in a subfolder, so the check has to cover everything below the install
        // folder and not just the folder itself.
        ProcessIn tool(item.getInstallDir() + "/bin");

        const Result<void> uninstall = ApplicationUninstallAction(item, progress.get()).start();
        EXPECT_FALSE(uninstall.ok);
        EXPECT_EQ(uninstall.error, running);
        // The row showed the step that found the tool running.
        EXPECT_EQ(progress->getTaskName(), "Checking whether pravik is running");
        // The progress was created as not cancelable, so the uninstall switched this on; the build
        // removal below switches it off again.
        EXPECT_TRUE(progress->isCancelable());

        const Result<void> removal = ApplicationRemoveBuildAction(
            item, [&]() { ++removedCalls; }, progress.get())
                                         .start();
        EXPECT_FALSE(removal.ok);
        EXPECT_EQ(removal.error, running);
        EXPECT_EQ(progress->getTaskName(), "Checking whether pravik 1.0.1 is running");
        EXPECT_FALSE(progress->isCancelable());
        EXPECT_EQ(removedCalls, 0);
        // Both the marker file and the script are still there, so the refusal came before any
        // deletion.
        EXPECT_TRUE(exists(item.getFeedItemFile()));
        EXPECT_TRUE(exists(item.getInstallDir() + "/bin/pravik.sh"));
    }

    // The block above has ended the process, so the same item can now be removed.
    const Result<void> removal = ApplicationRemoveBuildAction(
        item,
        [&]() {
            ++removedCalls;
            EXPECT_TRUE(exists(item.getFeedItemFile())); // reported before anything is deleted
        },
        progress.get())
                                     .start();
    ASSERT_TRUE(removal.ok) << qPrintable(removal.error);
    EXPECT_EQ(progress->getTaskName(), "Removing pravik 1.0.1");
    EXPECT_EQ(removedCalls, 1);
    EXPECT_FALSE(exists(item.getInstallDir()));
    // Build removal stops at the build's folder. The channel folder stays although its only build
    // is gone.
    EXPECT_TRUE(exists(item.getChannel().getChannelDirectory()));

    // A build that is already gone is not reported again.
    MessageRecorder log;
    // Removing a build that is gone succeeds with a warning, so a caller may repeat the removal
    // without getting an error.
    EXPECT_TRUE(ApplicationRemoveBuildAction(
        item, [&]() { ++removedCalls; }, progress.get())
                    .start()
                    .ok);
    EXPECT_EQ(removedCalls, 1);
    EXPECT_EQ(log.messages(QtWarningMsg).filter("Nothing to remove. Directory").size(), 1);
}

TEST_F(ApplicationRemovalActionsTest, UninstallingTheLastChannelRemovesTheTypeFolder)
{
    // Two channels share one type folder, so the first uninstall has to leave that folder in place
    // and the second has to take it away.
    const LocalFeedItem first = demoBuilds({ "1.0.1" }, "ch-0").value(0);
    const LocalFeedItem second = demoBuilds({ "1.0.2" }, "ch-1").value(0);
    const QString typeFolder = root.filePath("apps/pravik");
    // QDir listings leave out dot files unless asked for them. This file shows that a hidden
    // leftover does not keep the type folder in existence.
    QFile hidden(typeFolder + "/.leftover");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();

    ASSERT_TRUE(ApplicationUninstallAction(first, progress.get()).start().ok);
    EXPECT_FALSE(exists(first.getChannel().getChannelDirectory()));
    EXPECT_TRUE(exists(second.getInstallDir()));

    ASSERT_TRUE(ApplicationUninstallAction(second, progress.get()).start().ok);
    EXPECT_FALSE(exists(typeFolder));
    EXPECT_TRUE(exists(root.filePath("apps")));

    // Unlike the removal of a single build, an uninstall that finds nothing is an error.
    const Result<void> again = ApplicationUninstallAction(second, progress.get()).start();
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "No versions of application type pravik were installed");
}

// A build goes with the files that are its alone, beside its folder and
// named after it (its JVM options file and plugins folder), whichever way
// it is removed; the files of another build, even one whose name starts
// with the same digits, and the user's own files stay.
TEST_F(ApplicationRemovalActionsTest, ABuildGoesWithItsOwnFilesBesideItAndNoOthers)
{
    const QList<LocalFeedItem> builds = demoBuilds({ "1.0", "1.0.1", "1.0.2" });
    ASSERT_EQ(builds.size(), 3);
    const QString channel = builds[0].getChannel().getChannelDirectory();
    // A name ending in .plugins becomes a folder with a subfolder in it, so that its removal has
    // to be recursive; other names become small files. The result is false if creation failed.
    const auto place = [&](const QString& name) {
        if (name.endsWith(".plugins"))
            return QDir().mkpath(channel + "/" + name + "/demo");
        QFile file(channel + "/" + name);
        return file.open(QIODevice::WriteOnly) && file.write("-Xmx2g\n") > 0;
    };
    // "1.0.1.vmoptions" also starts with "1.0.", so matching by prefix alone would take it along
    // with build 1.0. "1.0.notes" carries the build's name too, but neither of the two endings
    // that belong to a build.
    for (const QString& name :
        QStringList { "1.0.vmoptions", "1.0.plugins", "1.0.1.vmoptions", "1.0.1.plugins", "1.0.2.vmoptions", "1.0.notes" })
        ASSERT_TRUE(place(name)) << qPrintable(name);

    // One build, as a rollback or a downgrade removes it.
    ASSERT_TRUE(ApplicationRemoveBuildAction(
        builds[0], [] {}, progress.get())
                    .start()
                    .ok);
    EXPECT_FALSE(exists(builds[0].getInstallDir()));
    EXPECT_FALSE(exists(channel + "/1.0.vmoptions"));
    EXPECT_FALSE(exists(channel + "/1.0.plugins"));
    EXPECT_TRUE(exists(channel + "/1.0.1.vmoptions"));
    EXPECT_TRUE(exists(channel + "/1.0.1.plugins/demo"));
    EXPECT_TRUE(exists(channel + "/1.0.notes"));

    // Old builds, as a clean-up removes them; the protected one keeps its own.
    ASSERT_TRUE(ApplicationCleanUpAction(
        { builds[1], builds[2] }, { builds[2].getInstallDir() }, [](const LocalFeedItem&) {}, progress.get())
                    .start()
                    .ok);
    // Both builds were candidates, but the second argument also named the folder of 1.0.2. So
    // 1.0.1 goes with its two side files, and 1.0.2 stays with its options file.
    EXPECT_FALSE(exists(builds[1].getInstallDir()));
    EXPECT_FALSE(exists(channel + "/1.0.1.vmoptions"));
    EXPECT_FALSE(exists(channel + "/1.0.1.plugins"));
    EXPECT_TRUE(exists(builds[2].getInstallDir()));
    EXPECT_TRUE(exists(channel + "/1.0.2.vmoptions"));
    EXPECT_TRUE(exists(channel + "/1.0.notes"));
}

TEST_F(ApplicationRemovalActionsTest, CleanUpRemovesEveryBuildButTheRunningAndProtectedOnes)
{
    const QList<LocalFeedItem> builds = demoBuilds({ "1.0.1", "1.0.2", "1.0.3" });
    ASSERT_EQ(builds.size(), 3);
    QStringList reported;
    // Collects the build numbers in the order of the calls, which shows both what was reported and
    // in which order.
    const auto onRemoved = [&](const LocalFeedItem& item) { reported << item.getBuild(); };
    {
        ProcessIn tool(builds[1].getInstallDir());
        // The protected path points to a build that was not installed. Such an entry must neither
        // fail the clean-up nor shield other builds.
        const QList<QString> gone { root.filePath("apps/pravik/ch-0/0.9") };
        // The running build is the middle one, so the clean-up has to carry on past a refusal:
        // 1.0.1 and 1.0.3 go, 1.0.2 stays, and the result as a whole is still a failure.
        const Result<void> cleaned = ApplicationCleanUpAction(builds, gone, onRemoved, progress.get()).start();
        EXPECT_FALSE(cleaned.ok);
        EXPECT_EQ(cleaned.error, "pravik 1.0.2  is still running. Will not remove it.");
    }
    EXPECT_EQ(reported, QStringList({ "1.0.1", "1.0.3" }));
    EXPECT_FALSE(exists(builds[0].getInstallDir()));
    EXPECT_TRUE(exists(builds[1].getInstallDir()));
    EXPECT_FALSE(exists(builds[2].getInstallDir()));

    // The protected build stays even when nothing runs from it.
    MessageRecorder log;
    // The extra "/./" names the same folder in another spelling. Comparing the plain strings would
    // miss it and delete the protected build.
    const QList<QString> active { root.filePath("apps/pravik/ch-0/./1.0.2") };
    // Skipping a protected build is not an error, unlike skipping a running one.
    EXPECT_TRUE(ApplicationCleanUpAction({ builds[1] }, active, onRemoved, progress.get()).start().ok);
    EXPECT_TRUE(exists(builds[1].getInstallDir()));
    EXPECT_EQ(log.count(QtInfoMsg, "Will not remove pravik 1.0.2. It is the active build or it is stored for instant rollback."), 1);
}

// A build or a channel that cannot be removed whole (a folder of another
// user inside, as a tool once run by the superuser may leave) is left as it
// was, markers included: it stays listed, and the removal can be asked
// again. The error names the folder; the handlers hear of no removal.
TEST_F(ApplicationRemovalActionsTest, WhatCannotBeRemovedWholeStaysListedToTryAgain)
{
    // Handing files to another user and then acting as an ordinary one takes the superuser's
    // rights.
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing an ordinary user needs the superuser";
    const QList<LocalFeedItem> builds = demoBuilds({ "1.0.1", "1.0.2" });
    ASSERT_EQ(builds.size(), 2);
    ASSERT_EQ(QProcess::execute("chown", { "-R", "65534:65534", root.path() }), 0);
    makeReachable(root.path());
    const QString foreign = builds[1].getInstallDir() + "/config";
    // Created after the change of owner, so this folder belongs to the superuser while the tree
    // around it does not. Created earlier, it would have been handed over too and could be
    // deleted.
    ASSERT_TRUE(QDir().mkpath(foreign));
    QFile file(foreign + "/settings.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    int removedCalls = 0;
    {
        // No folders are listed; the object serves here to play the ordinary user until the block
        // ends. The assertion below matters because the superuser could delete everything and the
        // refusals would not occur.
        ReadOnlyFolder user(QStringList {});
        ASSERT_TRUE(user.isEffective());
        const Result<void> removal = ApplicationRemoveBuildAction(
            builds[1], [&]() { ++removedCalls; }, progress.get())
                                         .start();
        EXPECT_FALSE(removal.ok);
        EXPECT_TRUE(removal.error.contains(foreign + ": Permission denied")) << qPrintable(removal.error);
        // This item is the other build, but an uninstall takes the whole channel and so meets the
        // same folder inside 1.0.2.
        const Result<void> uninstall = ApplicationUninstallAction(builds[0], progress.get()).start();
        EXPECT_FALSE(uninstall.ok);
        EXPECT_TRUE(uninstall.error.contains(foreign + ": Permission denied")) << qPrintable(uninstall.error);
    }
    EXPECT_EQ(removedCalls, 0);
    // 1.0.1 has no foreign folder and could have been deleted by itself. That it is intact too
    // shows that the uninstall does not stop halfway through a channel.
    for (const LocalFeedItem& build : builds) {
        EXPECT_TRUE(exists(build.getFeedItemFile())) << qPrintable(build.getBuild());
        EXPECT_TRUE(exists(build.getInstallDir() + "/bin/pravik.sh")) << qPrintable(build.getBuild());
    }
}

TEST_F(ApplicationRemovalActionsTest, RemovalNeverFollowsLinksOutOfTheTree)
{
    // Precious files elsewhere: one reached through a link inside a build, one
    // that a build directory itself links to.
    QDir().mkpath(outside.filePath("data"));
    QFile precious(outside.filePath("data/precious.txt"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    const LocalFeedItem build = demoBuilds({ "1.0.1" }).value(0);
    // A link inside a real build: removal has to delete the link and leave the folder it points
    // to.
    ASSERT_TRUE(QFile::link(outside.filePath("data"), build.getInstallDir() + "/linked-data"));

    const QString linkedBuild = root.filePath("apps/pravik/ch-0/2.0");
    ASSERT_TRUE(QFile::link(outside.filePath("data"), linkedBuild));
    // The JSON comes from the real build, so the errors below say 1.0.1 although the folder is
    // called 2.0.
    const LocalFeedItem throughLink = LocalFeedItem::localApplication(build.toJson(false), linkedBuild, linkedBuild, "ch-0");
    // The premise of the test: the item's install folder has already been resolved to the place
    // outside the tree. The canonical path is used because the temporary folder may itself be
    // reached through a link.
    ASSERT_EQ(throughLink.getInstallDir(), QFileInfo(outside.filePath("data")).canonicalFilePath());

    int removedCalls = 0;
    const Result<void> removal = ApplicationRemoveBuildAction(
        throughLink, [&]() { ++removedCalls; }, progress.get())
                                     .start();
    EXPECT_FALSE(removal.ok);
    EXPECT_TRUE(removal.error.startsWith("pravik 1.0.1: will not remove ")) << qPrintable(removal.error);
    // The refusal comes before the callback, so nobody is told of a removal that did not happen.
    EXPECT_EQ(removedCalls, 0);
    const Result<void> uninstall = ApplicationUninstallAction(throughLink, progress.get()).start();
    EXPECT_FALSE(uninstall.ok);
    EXPECT_TRUE(exists(outside.filePath("data/precious.txt")));

    // Uninstalling the real build clears the whole channel, which holds both links by now. The
    // links disappear and their target stays.
    ASSERT_TRUE(ApplicationUninstallAction(build, progress.get()).start().ok);
    EXPECT_FALSE(exists(root.filePath("apps/pravik")));
    EXPECT_TRUE(exists(outside.filePath("data/precious.txt")));
}

TEST_F(ApplicationRemovalActionsTest, DetectedToolIsRemovedOnlyWhileItStillLooksLikeOne)
{
    const LocalFeedItem installed = demoBuilds({ "1.0.1" }).value(0);
    // The item is made while build.txt is in place. Each case then changes the disk behind it,
    // which shows that the uninstall looks again and does not rely on what was found earlier.
    const auto detectedAt = [&](const QString& directory) {
        QDir().mkpath(directory);
        QFile buildFile(directory + "/build.txt");
        buildFile.open(QIODevice::WriteOnly);
        buildFile.write("PR-1.0.1");
        buildFile.close();
        return LocalFeedItem::detectedApplication(installed.getFeedItem().toJson(false), directory, "LOCAL-1.0.1", std::nullopt);
    };

    const LocalFeedItem tool = detectedAt(outside.filePath("tool"));
    ASSERT_TRUE(ApplicationUninstallAction(tool, progress.get()).start().ok);
    EXPECT_FALSE(exists(outside.filePath("tool")));
    // The tool's own folder is removed but not its parent, which belongs to the user.
    EXPECT_TRUE(exists(outside.path()));

    // The build file went away since the tool was found.
    const LocalFeedItem stale = detectedAt(outside.filePath("stale"));
    // Now the folder exists but no longer has the file that marks it as a tool, so it must be
    // kept.
    QFile::remove(outside.filePath("stale/build.txt"));
    const Result<void> refused = ApplicationUninstallAction(stale, progress.get()).start();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "pravik 1.0.1: will not remove " + stale.getApplicationDir() + ", it no longer holds a tool's build.txt");
    EXPECT_TRUE(exists(outside.filePath("stale")));

    // The directory was replaced by a link to another tool.
    const LocalFeedItem replaced = detectedAt(outside.filePath("replaced"));
    // Called for the folder it creates; the item is not needed. The target has a build.txt as
    // well, so checking for that file would pass and only the link gives a reason to refuse.
    detectedAt(outside.filePath("other"));
    // The folder has to go first, since QFile::link does not replace an existing name.
    QDir(outside.filePath("replaced")).removeRecursively();
    ASSERT_TRUE(QFile::link(outside.filePath("other"), outside.filePath("replaced")));
    const Result<void> linked = ApplicationUninstallAction(replaced, progress.get()).start();
    EXPECT_FALSE(linked.ok);
    EXPECT_TRUE(linked.error.endsWith(", it is reached through a symbolic link")) << qPrintable(linked.error);
    EXPECT_TRUE(exists(outside.filePath("other/build.txt")));
}

TEST_F(ApplicationRemovalActionsTest, HomeAndTopLevelFoldersAreNeverTargets)
{
    const LocalFeedItem installed = demoBuilds({ "1.0.1" }).value(0);
    for (const QString& directory : { QStringLiteral("/"), QStringLiteral("/usr"), QDir::homePath() }) {
        SCOPED_TRACE(qPrintable(directory));
        const LocalFeedItem detected
            = LocalFeedItem::detectedApplication(installed.getFeedItem().toJson(false), directory, "LOCAL", std::nullopt);
        // Only the check is called and no action is started, so a failure of this test cannot
        // delete the real folders it names.
        const Result<void> check = RemovalTargetCheck::check(detected, detected.getApplicationDir(), RemovalTargetCheck::CHANNEL);
        EXPECT_FALSE(check.ok);
        EXPECT_TRUE(check.error.endsWith(", it is the home folder or a top-level folder")) << qPrintable(check.error);
    }
}

} // namespace
