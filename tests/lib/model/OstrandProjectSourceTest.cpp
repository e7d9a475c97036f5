/*
 * Checks how recent-projects files of installed and offered tools become one project list,
 * searched on worker threads. A new model, a forced search or a changed watched file starts a
 * search, which reads through the cache; its list is then read with getProjects() and its
 * announcement reaches the test thread through a queued signal. The tests therefore wait for the
 * workers first and for the announcement separately. GatedCache stops one search midway, to let a
 * later one overtake it.
 */
#include "model/OstrandProjectSource.h"

#include "foundation/WorkerThread.h"
#include "inventory/LocalApplicationsHistory.h"
#include "model/ApplicationManagerModel.h"
#include "toolconfig/ProjectCache.h"

#include "support/MessageRecorder.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The ASSERT macros return from this helper alone: a failure is recorded, but the caller carries
// on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Replaced in one step, so that a watcher never sees half a file.
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    ASSERT_TRUE(file.commit());
}

// A cache that can hold the next search that reads it until the test lets it go.
class GatedCache : public ProjectCache {
public:
    QList<Project> getProjects(const QString& path) const override
    {
        // exchange() clears the flag as it reads it, so one search stops here and the next passes
        // straight through. The release of held tells the test that the search has arrived; gate
        // then blocks it until the test releases a permit.
        if (holdNext.exchange(false)) {
            held.release();
            gate.acquire();
        }
        return ProjectCache::getProjects(path);
    }
    // Mutable because getProjects() is const yet has to change the flag and both semaphores.
    mutable std::atomic<bool> holdNext { false };
    mutable QSemaphore held;
    mutable QSemaphore gate;
};

int countContaining(const MessageRecorder& log, const QString& fragment)
{
    // Counts messages, not occurrences: a message that holds the fragment twice adds 1.
    int count = 0;
    for (const QString& message : log.messages(QtDebugMsg))
        count += message.contains(fragment) ? 1 : 0;
    return count;
}

// A private HOME whose configuration folder holds the recent-projects files
// of an installed IDE ("DemoIDE2026.1") and of one that is only offered
// ("DemoLite1").
class OstrandProjectSourceTest : public ::testing::Test {
protected:
    OstrandProjectSourceTest()
    {
        environment.set("HOME", dir.filePath("home").toUtf8());
        environment.set("XDG_CONFIG_HOME", dir.filePath("cfg").toUtf8());
        for (const QString& name : { QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma") })
            writeFile(dir.filePath("home/work/" + name + "/.orva/workspace.xml"), "<project/>");
        ideFile = dir.filePath("cfg/Halvorn/DemoIDE2026.1/options/recentProjects.xml");
        liteFile = dir.filePath("cfg/Halvorn/DemoLite1/options/recentProjects.xml");
        writeRecent(ideFile, { "alpha", "beta" });
        writeRecent(liteFile, { "gamma" });
        // The queued connection runs the lambda in the receiver's thread, so the list of
        // announcements is touched by the test thread alone, and just while that thread processes
        // events.
        QObject::connect(
            &source, &ProjectSource::projectsDetected, &announcementsReceiver,
            [this](ProjectsUpdateReason reason) { announcements << reason; }, Qt::QueuedConnection);
    }

    // Runs before the members are destroyed; a search still on a worker would otherwise use a
    // cache and a source that are gone.
    ~OstrandProjectSourceTest() override { waitForSearches(); }

    void writeRecent(const QString& file, const QStringList& names)
    {
        QByteArray list;
        // The name "alpha" becomes "$USER_HOME$/work/alpha", which stands for the folder the
        // constructor made under the private home.
        for (const QString& name : names)
            list += "<option value=\"$USER_HOME$/work/" + name.toUtf8() + "\"/>";
        writeFile(file,
            "<application><component name=\"RecentProjectsManager\"><option name=\"recentPaths\"><list>" + list
                + "</list></option></component></application>");
    }

    static RemoteFeedItem feedEntry(const QString& type, const QString& pattern)
    {
        // The pattern is matched against the configuration folders: "DemoIDE*" covers
        // "DemoIDE2026.1", and "DemoLite*" covers "DemoLite1".
        const QJsonObject configuration { { "directory", pattern }, { "recent_projects_filename", "recentProjects.xml" } };
        return RemoteFeedItem(QJsonObject { { "id", type }, { "name", type }, { "build", "1" }, { "version", "1" },
            { "ostrand_platform", QJsonObject { { "config", QJsonArray { configuration } } } } });
    }

    ApplicationManagerModelLocalEntry installedIde(const QString& customName = QString())
    {
        const QString installDir = dir.filePath("apps/demo-ide/ch-0/1");
        ApplicationManagerModelLocalEntry entry(
            LocalFeedItem::localApplication(feedEntry("demo-ide", "DemoIDE*").toJson(false), installDir, installDir, "ch-0"));
        LocalApplicationsHistory history(dir.filePath("history.json"), QJsonObject());
        entry.setRootFeedItem(history);
        // Without a custom name the settings are empty and the tool is titled "demo-ide 1", from
        // its name and version.
        entry.loadSettings(customName.isEmpty() ? QJsonObject() : QJsonObject { { "custom_name", customName } });
        return entry;
    }

    ApplicationManagerModel model(const QString& customName = QString())
    {
        // demo-ide is both installed and offered here, and the tests expect it once, as installed.
        // The second demo-lite entry has a pattern that fits no folder, so it must add nothing.
        const QList<ApplicationManagerModelRemoteEntry> remote { ApplicationManagerModelRemoteEntry(feedEntry("demo-ide", "DemoIDE*")),
            ApplicationManagerModelRemoteEntry(feedEntry("demo-lite", "DemoLite*")),
            ApplicationManagerModelRemoteEntry(feedEntry("demo-lite", "Nowhere*")) };
        return ApplicationManagerModel({ installedIde(customName) }, remote, {});
    }

    static bool waitForSearches()
    {
        // The count covers the worker threads of the whole process, not of this source. When it
        // reaches 0 an announcement may still be waiting in the event queue.
        return waitUntil([] { return WorkerThread::runningTasks() == 0; }, 60000);
    }

    // The title of each project's tools, by project name.
    QStringList described() const
    {
        QStringList lines;
        for (const Project& project : source.getProjects()) {
            QStringList tools;
            for (const OpenItem& item : project.openItems())
                tools << item.getTitle() + (item.isInstalled() ? "@" + item.getChannelId() : QString(" offered"));
            lines << project.getName() + ": " + tools.join(", ");
        }
        return lines;
    }

    QTemporaryDir dir;
    ScopedEnvironment environment;
    QString ideFile;
    QString liteFile;
    // Declared before the source that is given its address, so it is destroyed after it.
    GatedCache cache;
    OstrandProjectSource source { &cache, nullptr };
    QList<ProjectsUpdateReason> announcements;
    // Goes first, and with it any announcement still queued for this test.
    QObject announcementsReceiver;
};

TEST_F(OstrandProjectSourceTest, searchesTheInstalledAndTheOfferedToolsOnce)
{
    MessageRecorder log;
    source.setModel(model());
    ASSERT_TRUE(waitForSearches());
    ASSERT_TRUE(waitUntil([this] { return announcements.size() == 1; }));
    EXPECT_EQ(announcements.first(), LOCAL_AND_REMOTE_ENTRIES_CHANGED);
    EXPECT_EQ(described(), QStringList({ "alpha: demo-ide 1@ch-0", "beta: demo-ide 1@ch-0", "gamma: demo-lite 1 offered" }));
    // One parse per file: the IDE's file is not read a second time for the offered entry of the
    // same tool.
    EXPECT_EQ(countContaining(log, "recent projects detected:"), 2);

    // Nothing changed on disk: nothing is parsed, the tools still come along,
    // and an equal list is not announced.
    source.forcedSearch();
    ASSERT_TRUE(waitForSearches());
    // Delivers any announcement the forced search queued, so that a wrong one would take the
    // second place checked further down.
    QCoreApplication::processEvents();
    EXPECT_EQ(countContaining(log, "recent projects detected:"), 2);
    EXPECT_EQ(countContaining(log, "no changes in projects"), 1);
    EXPECT_EQ(described(), QStringList({ "alpha: demo-ide 1@ch-0", "beta: demo-ide 1@ch-0", "gamma: demo-lite 1 offered" }));

    // A rebuilt model with the same entries starts no search.
    source.setModel(model());
    // Checked right after the call, since setModel() compares the entries before it starts a
    // worker. The log count of 2, from the first model and the forced search, also rules out a
    // search that had already ended.
    EXPECT_EQ(WorkerThread::runningTasks(), 0);
    EXPECT_EQ(countContaining(log, "Detecting recent projects"), 2);

    // A custom name is a change of the installed entry and names the tool.
    source.setModel(model("Work IDE"));
    ASSERT_TRUE(waitForSearches());
    ASSERT_TRUE(waitUntil([this] { return announcements.size() == 2; }));
    EXPECT_EQ(announcements.last(), LOCAL_ENTRIES_CHANGED);
    EXPECT_EQ(described(), QStringList({ "alpha: Work IDE@ch-0", "beta: Work IDE@ch-0", "gamma: demo-lite 1 offered" }));
}

TEST_F(OstrandProjectSourceTest, anOlderSearchNeverReplacesANewerList)
{
    source.setModel(model("Old"));
    ASSERT_TRUE(waitForSearches());

    // Armed after the "Old" search has ended, so the forced search is the one that stops. It
    // consumes the flag, which lets the search for "New" run through.
    cache.holdNext = true;
    source.forcedSearch();
    ASSERT_TRUE(cache.held.tryAcquire(1, 30000)) << "the first search reached the cache";
    source.setModel(model("New"));
    // Waits for the list and not for the workers, because the held search keeps the running count
    // above 0.
    ASSERT_TRUE(waitUntil([this] { return described().value(0) == "alpha: New@ch-0"; }, 30000));

    // Starts recording before the gate opens, or the message about the dropped result could be
    // missed.
    MessageRecorder log;
    cache.gate.release();
    ASSERT_TRUE(waitForSearches());
    EXPECT_EQ(countContaining(log, "Dropping the result of an older projects search"), 1);
    EXPECT_EQ(described().value(0), "alpha: New@ch-0");
}

TEST_F(OstrandProjectSourceTest, aWatchedFileThatChangesReplacesItsProjects)
{
    source.watchRecentProjectsFileForChanges();
    source.setModel(model());
    ASSERT_TRUE(waitForSearches());
    ASSERT_TRUE(waitUntil([this] { return announcements.size() == 1; }));

    writeRecent(ideFile, { "beta", "gamma" });
    // At least 2, because one replacement of the file may be noticed more than once.
    ASSERT_TRUE(waitUntil([this] { return announcements.size() >= 2; }, 30000));
    ASSERT_TRUE(waitForSearches());
    EXPECT_EQ(announcements.last(), FILE_CHANGED);
    // alpha has left the list, and gamma stands there twice, once for each tool whose file names
    // it.
    EXPECT_EQ(described(), QStringList({ "beta: demo-ide 1@ch-0", "gamma: demo-ide 1@ch-0", "gamma: demo-lite 1 offered" }));
}

} // namespace
