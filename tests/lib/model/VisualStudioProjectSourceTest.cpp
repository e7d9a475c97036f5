/*
 * Checks how the recently-used lists in a simulated registry become projects that detected Visual
 * Studio versions and the model's .NET IDEs can open. A forced search or a change of those IDEs
 * starts a worker, which reads the lists, filters the paths and guesses a time from the files
 * beside each solution. SetUp writes entries that each exercise one rule, and the first test
 * checks them through the project list and the skip messages. GatedRegistry counts the reads and
 * can hold one search while a newer one publishes. Searches need the Windows override to find
 * anything on another platform.
 */
#include "model/VisualStudioProjectSource.h"

#include "foundation/Win32Integration.h"
#include "foundation/WorkerThread.h"
#include "inventory/LocalApplicationsHistory.h"
#include "inventory/LocalFeedItemsProvider.h"
#include "inventory/VisualStudio.h"
#include "model/ApplicationManagerModel.h"

#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedPlatformOverride.h"
#include "support/TestSupport.h"
#include "support/Win32IntegrationTestBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Hive = Win32Integration::RegistryHive;

// Ends in a backslash so that a version and a list name can follow: "12.0" with OLD_LIST gives the
// key ending in "VisualStudio\12.0\ProjectMRUList".
const QString VS_KEY = QStringLiteral("SOFTWARE\\Microsoft\\VisualStudio\\");
const QString NEW_LIST = QStringLiteral("\\MRUItems\\{a9c4a31f-f9cb-47a9-abc0-49ce82d0b3ac}\\Items");
const QString OLD_LIST = QStringLiteral("\\ProjectMRUList");
// File times are set as offsets from this moment, and described() prints them as seconds after it.
const QDateTime BASE_TIME = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);

// The registry of the test backend, counting every read, whose next value
// read can be held until the test lets it go (after the value was read).
class GatedRegistry : public Win32IntegrationTestBackend {
public:
    QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) override
    {
        ++reads;
        // Read before the hold, so a held search goes on with the old value even if the test has
        // replaced it meanwhile.
        const QString value = Win32IntegrationTestBackend::readRegValue(hive, path, name);
        // The flag is cleared as it is read: one search stops, and the searches that follow pass
        // without waiting.
        if (holdNext.exchange(false)) {
            held.release();
            gate.acquire();
        }
        return value;
    }
    QStringList listRegKeys(const RegistryHive& hive, const QString& path) override
    {
        ++reads;
        return Win32IntegrationTestBackend::listRegKeys(hive, path);
    }
    QStringList listRegValues(const RegistryHive& hive, const QString& path) override
    {
        ++reads;
        return Win32IntegrationTestBackend::listRegValues(hive, path);
    }

    // Atomic because workers raise it while the test thread reads it.
    std::atomic<int> reads { 0 };
    std::atomic<bool> holdNext { false };
    QSemaphore held;
    QSemaphore gate;
};

class DetectedTools final : public LocalFeedItemsProvider {
public:
    QList<LocalFeedItem> getLocalDetectedFeed() const override { return detected; }
    QList<LocalFeedItem> getLocalInstalledFeed() const override { return {}; }
    QList<LocalFeedItem> detected;
};

int countContaining(const MessageRecorder& log, const QString& fragment)
{
    // Looks at debug messages alone and adds 1 for each that holds the fragment; the result is
    // final once the searches have ended.
    int count = 0;
    for (const QString& message : log.messages(QtDebugMsg))
        count += message.contains(fragment) ? 1 : 0;
    return count;
}

} // namespace

// Visual Studio 12.0 and 14.0 detected, 15.0 only in the registry; their
// recently-used lists name solutions in a temporary folder.
class VisualStudioProjectSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        m_root = m_temp.filePath("Solutions");
        // Two versions are detected. 15.0 gets a registry list further down but no tool, so its
        // entries have to be ignored.
        for (const QString version : { "12.0", "14.0" }) {
            const QString devenv = m_temp.filePath("vs" + version + "/Common7/IDE/devenv.exe");
            writeFile(devenv, BASE_TIME);
            m_tools.detected << VisualStudio::makeVisualStudioFeedItem(
                devenv, version, QString(), std::nullopt, "Visual Studio " + version);
        }
        m_environment.set("AMBREL_VS_SOLUTIONS", m_root.toUtf8());
        // Unset so that the name between the percent signs cannot be expanded and the path has to
        // be kept as written.
        m_environment.unset("AMBREL_NO_SUCH_VARIABLE");

        // The newest of a solution's files gives its time. App has offsets 0, 60, 120 and 30, so
        // 120 is expected; Env has 10 and 300, so 300.
        writeFile(m_root + "/App/App.sln", BASE_TIME);
        writeFile(m_root + "/App/App.sdf", BASE_TIME.addSecs(60));
        writeFile(m_root + "/App/App.suo", BASE_TIME.addSecs(120));
        writeFile(m_root + "/App/App.v12.suo", BASE_TIME.addSecs(30));
        // The upper-case ending checks that ".sln" is compared without regard to case.
        writeFile(m_root + "/Caps/CAPS.SLN", BASE_TIME.addSecs(5));
        writeFile(m_root + "/Env/Env.sln", BASE_TIME.addSecs(10));
        writeFile(m_root + "/Env/Env.v12.suo", BASE_TIME.addSecs(300));
        // The folder really bears the percent signs in its name, so the unexpanded path exists and
        // the solution stays in the list.
        writeFile(m_root + "/%AMBREL_NO_SUCH_VARIABLE%/Kept.sln", BASE_TIME.addSecs(8));
        writeFile(m_root + "/Old/Old.sln", BASE_TIME.addSecs(7));
        // Exists on disk, so its ending is the one reason to skip it.
        writeFile(m_root + "/notes.txt", BASE_TIME);

        const QString newList = VS_KEY + "14.0" + NEW_LIST;
        // In the new list the path ends at the first "|": this value gives ".../App/App.sln". The
        // next one has no bar and is taken whole.
        m_registry.writeRegValue(Hive::CurrentUser, newList, "0", m_root + "/App/App.sln|{0c1d}|App");
        m_registry.writeRegValue(Hive::CurrentUser, newList, "1", m_root + "/Caps/CAPS.SLN");
        // A bar at the very start cuts nothing off. The value keeps its ".sln" ending but begins
        // with "|", so it is skipped as not absolute.
        m_registry.writeRegValue(Hive::CurrentUser, newList, "2", "|" + m_root + "/Zero.sln");
        m_registry.writeRegValue(Hive::CurrentUser, newList, "3", m_root + "/notes.txt|x");
        // The variable holds the solutions folder, so this expands to Env.sln there and accounts
        // for the one "expanded file name" message.
        m_registry.writeRegValue(Hive::CurrentUser, newList, "4", "%AMBREL_VS_SOLUTIONS%/Env/Env.sln|x");
        m_registry.writeRegValue(Hive::CurrentUser, newList, "5", m_root + "/%AMBREL_NO_SUCH_VARIABLE%/Kept.sln|x");
        // No such file is written, which makes this the one entry skipped as not existing.
        m_registry.writeRegValue(Hive::CurrentUser, newList, "6", m_root + "/Gone.sln|x");
        const QString oldList = VS_KEY + "12.0" + OLD_LIST;
        // Here "||" ends the path, so this gives ".../Old/Old.sln". In File2 the single bar
        // belongs to the name, which then ends in "single bar" and fails the ".sln" check.
        m_registry.writeRegValue(Hive::CurrentUser, oldList, "File1", m_root + "/Old/Old.sln||Old||x");
        m_registry.writeRegValue(Hive::CurrentUser, oldList, "File2", m_root + "/Old/Old.sln|single bar");
        m_registry.writeRegValue(Hive::CurrentUser, oldList, "File3", m_root + "/App/App.sln||App");
        m_registry.writeRegValue(Hive::CurrentUser, VS_KEY + "15.0" + NEW_LIST, "0", m_root + "/App/App.sln|x");

        QObject::connect(
            &m_source, &ProjectSource::projectsDetected, &m_announcementsReceiver,
            [this](ProjectsUpdateReason reason) { m_announcements << reason; }, Qt::QueuedConnection);
    }

    void TearDown() override
    {
        // A search still held must end before the source goes.
        m_registry.holdNext = false;
        // The flag is cleared first, so that no further search stops once this permit is used.
        // With no search waiting, the permit is simply left over.
        m_registry.gate.release();
        waitForSearches();
    }

    static void writeFile(const QString& path, const QDateTime& modified)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        // Set while the file is open, as setFileTime() requires. The file stays empty, since the
        // tests depend on its path and time.
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    static bool waitForSearches()
    {
        return waitUntil([] { return WorkerThread::runningTasks() == 0; }, 30000);
    }

    ApplicationManagerModel model(const QStringList& channels) const
    {
        QList<ApplicationManagerModelLocalEntry> entries;
        for (const QString& channel : channels) {
            const QString installDir = m_temp.filePath("tools/" + channel);
            // A channel starting with "other" gets a tool that is no .NET IDE: "ch-0", "other-0",
            // "ch-1" make three entries, two of which may open solutions.
            const QString type = channel.startsWith("other") ? "demo-ide" : VisualStudioProjectSource::DOT_NET_IDE_TYPE;
            ApplicationManagerModelLocalEntry entry(LocalFeedItem::localApplication(
                QJsonObject { { "id", type }, { "name", type }, { "version", "2026.1" }, { "build", "261.1" } }, installDir, installDir,
                channel));
            LocalApplicationsHistory history(m_temp.filePath("history.json"), QJsonObject());
            entry.setRootFeedItem(history);
            entries << entry;
        }
        return ApplicationManagerModel(entries, {}, {});
    }

    // "name path display-path seconds-after-base: tools" per project.
    QStringList described() const
    {
        QStringList lines;
        for (const Project& project : m_source.getProjects()) {
            QStringList tools;
            for (const OpenItem& item : project.openItems())
                tools << item.getApplicationType() + "@" + item.getChannelId();
            // The root is cut to "R" in both path forms, on copies because replace() changes its
            // string. A "%AMBREL" in a path is no place marker, as no digit follows the percent
            // sign, so the later arg() calls still fill %4 and %5.
            lines << QStringLiteral("%1 %2 %3 %4: %5")
                         .arg(project.getName(), QString(project.getFullPath()).replace(m_root, "R"),
                             QString(project.getDisplayPath()).replace(QString(m_root).replace('/', '\\'), "R"))
                         .arg(BASE_TIME.secsTo(project.getLastModified()))
                         .arg(tools.join(", "));
        }
        return lines;
    }

    QTemporaryDir m_temp;
    QString m_root;
    ScopedEnvironment m_environment;
    GatedRegistry m_registry;
    DetectedTools m_tools;
    // Declared after the registry and the tools its searches read, so it is destroyed before them.
    VisualStudioProjectSource m_source { &m_tools, nullptr };
    QList<ProjectsUpdateReason> m_announcements;
    // Goes first, and with it any announcement still queued for this test.
    QObject m_announcementsReceiver;
};

TEST_F(VisualStudioProjectSourceTest, listsTheSolutionsOfInstalledVersionsWithGuessedTimes)
{
    // Stays in force until the test body ends, which covers the search on the worker thread too.
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    MessageRecorder log;
    m_source.forcedSearch();
    ASSERT_TRUE(waitForSearches());
    ASSERT_TRUE(waitUntil([this] { return m_announcements.size() == 1; }));
    EXPECT_EQ(m_announcements.first(), API_CALL);
    // 12.0 reads the old list with "||" (a single "|" is no separator there),
    // 14.0 the new one with "|"; 15.0 is not installed.
    const QStringList expected {
        "Old R/Old/Old.sln R\\Old\\Old.sln 7: VisualStudio12.0@Default",
        "App R/App/App.sln R\\App\\App.sln 120: VisualStudio12.0@Default",
        "App R/App/App.sln R\\App\\App.sln 120: VisualStudio14.0@Default",
        "CAPS R/Caps/CAPS.SLN R\\Caps\\CAPS.SLN 5: VisualStudio14.0@Default",
        "Env R/Env/Env.sln R\\Env\\Env.sln 300: VisualStudio14.0@Default",
        "Kept R/%AMBREL_NO_SUCH_VARIABLE%/Kept.sln R\\%AMBREL_NO_SUCH_VARIABLE%\\Kept.sln 8: VisualStudio14.0@Default",
    };
    // Lists come in version order, each in the order of its values. App appears twice because both
    // versions name it and their entries are not merged.
    EXPECT_EQ(described(), expected);
    EXPECT_EQ(countContaining(log, "is ignored since Visual Studio \"15.0\" is not installed"), 1);
    // The two are notes.txt from the new list and the old list's File2 with its single bar.
    EXPECT_EQ(countContaining(log, "doesn't end with '.sln', skipping"), 2);
    EXPECT_EQ(countContaining(log, "isn't absolute, skipping"), 1);
    EXPECT_EQ(countContaining(log, "doesn't exist, skipping"), 1);
    EXPECT_EQ(countContaining(log, "expanded file name"), 1);
}

TEST_F(VisualStudioProjectSourceTest, theDotNetIdesOfTheModelOpenEverySolutionAndOnlyTheirChangeSearches)
{
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    MessageRecorder log;
    // No .NET IDE equals the empty list the source starts with.
    m_source.setModel(model({ "other-0" }));
    // The first check catches a search still running, the second one that had already finished.
    EXPECT_EQ(WorkerThread::runningTasks(), 0);
    EXPECT_EQ(countContaining(log, "Visual Studio projects search took"), 0);

    m_source.setModel(model({ "ch-0", "other-0", "ch-1" }));
    ASSERT_TRUE(waitForSearches());
    ASSERT_TRUE(waitUntil([this] { return m_announcements.size() == 1; }));
    EXPECT_EQ(m_announcements.first(), LOCAL_ENTRIES_CHANGED);
    // Index 3 is CAPS, after Old and the two App entries. The IDEs follow the Visual Studio tool
    // in the order of the model, and other-0 is left out.
    EXPECT_EQ(described().value(3), "CAPS R/Caps/CAPS.SLN R\\Caps\\CAPS.SLN 5: VisualStudio14.0@Default, Tarnwick@ch-0, Tarnwick@ch-1");
    // Still six: the IDEs are added to the projects found and bring no entries of their own.
    EXPECT_EQ(described().size(), 6);

    // The same tools start nothing; a forced search with the same result
    // publishes nothing.
    m_source.setModel(model({ "ch-0", "ch-1" }));
    EXPECT_EQ(WorkerThread::runningTasks(), 0);
    m_source.forcedSearch();
    ASSERT_TRUE(waitForSearches());
    // Delivers anything the forced search may have queued; without it the count of 1 below could
    // pass too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(countContaining(log, "no changes in projects"), 1);
    EXPECT_EQ(m_announcements.size(), 1);

    m_source.setModel(model({ "ch-1" }));
    ASSERT_TRUE(waitForSearches());
    ASSERT_TRUE(waitUntil([this] { return m_announcements.size() == 2; }));
    EXPECT_EQ(described().value(3), "CAPS R/Caps/CAPS.SLN R\\Caps\\CAPS.SLN 5: VisualStudio14.0@Default, Tarnwick@ch-1");
}

TEST_F(VisualStudioProjectSourceTest, offWindowsTheSearchFindsNothingAndReadsNoRegistry)
{
    // No platform override here, so this relies on running somewhere other than Windows. Both
    // triggers are tried, the forced search and a changed list of IDEs.
    m_source.forcedSearch();
    m_source.setModel(model({ "ch-0" }));
    ASSERT_TRUE(waitForSearches());
    QCoreApplication::processEvents();
    // The values stored in SetUp do not count, because the counter is raised by the read and list
    // methods alone.
    EXPECT_EQ(m_registry.reads, 0);
    EXPECT_TRUE(m_source.getProjects().isEmpty());
    // An empty result equals the list the source began with, so there is no change to announce.
    EXPECT_TRUE(m_announcements.isEmpty());
}

TEST_F(VisualStudioProjectSourceTest, anOlderSearchNeverReplacesANewerList)
{
    const ScopedPlatformOverride windows(OS::Platform::Windows);
    // A full search first, so the list begins with "Old" and the later switch to "CAPS" can be
    // told apart.
    m_source.forcedSearch();
    ASSERT_TRUE(waitForSearches());

    // The first search has read the old list's first value when the value
    // changes; a second search publishes the new list before the first ends.
    m_registry.holdNext = true;
    m_source.forcedSearch();
    // Once this succeeds the held search already has the old File1 value, so the write below can
    // no longer reach it.
    ASSERT_TRUE(m_registry.held.tryAcquire(1, 30000)) << "the first search read the registry";
    m_registry.writeRegValue(Hive::CurrentUser, VS_KEY + "12.0" + OLD_LIST, "File1", m_root + "/Caps/CAPS.SLN||x");
    m_source.forcedSearch();
    // Waits for the list, as the held search would keep waitForSearches() from succeeding.
    ASSERT_TRUE(waitUntil([this] { return described().value(0).startsWith("CAPS "); }, 30000));

    MessageRecorder log;
    m_registry.gate.release();
    ASSERT_TRUE(waitForSearches());
    EXPECT_EQ(countContaining(log, "Dropping the result of an older projects search"), 1);
    // Had the older search published, "Old" would be back in first place.
    EXPECT_TRUE(described().value(0).startsWith("CAPS ")) << described().value(0).toStdString();
}
