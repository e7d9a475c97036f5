/*
 * Drives the projects manager with two sources and a settings file in a temporary folder, and
 * checks the list it makes of their reports and of the marks kept in the settings. Reports arrive
 * as queued signals and the fixture passes settings changes on, so a test lets events run before
 * it reads the list. The update counter tells a changed result from one that came out equal. The
 * last test adds small repositories on disk to look projects up by their remote.
 */
#include "toolconfig/ProjectsManager.h"

#include "desktop/SettingsSeams.h"
#include "foundation/SettingsManager.h"
#include "support/InMemorySecretStore.h"
#include "toolconfig/ProjectSource.h"
#include "toolconfig/VcsInfo.h"

#include "support/QtPrinters.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A source whose list the test sets; the announcement reaches the manager
// queued, as a real source's does.
class FixedSource : public ProjectSource {
public:
    FixedSource()
        : ProjectSource(nullptr)
    {
    }
    void setModel(const ApplicationManagerModel&) override { }
    // Counts the call and publishes nothing, so a forced update can be checked by the number of
    // searches it starts.
    void forcedSearch() override { ++searches; }
    void set(const QList<Project>& projects) { publish(projects, API_CALL); }
    int searches = 0;
};

// The activation object is added only when names are given, so a tool made without them dominates
// nothing. Type and channel form the folder, as in /opt/apps/demo-ide/ch-0/1, which keeps the same
// tool on two channels apart.
LocalFeedItem installedTool(const QString& type, const QString& channel, const QJsonArray& dominates = {})
{
    QJsonObject entry { { "id", type }, { "name", type.toUpper() }, { "build", "1" } };
    if (!dominates.isEmpty())
        entry.insert("activation", QJsonObject { { "dominates", dominates } });
    const QString dir = "/opt/apps/" + type + "/" + channel + "/1";
    return LocalFeedItem::localApplication(entry, dir, dir, channel);
}

RemoteFeedItem offeredTool(const QString& type)
{
    return RemoteFeedItem(QJsonObject { { "id", type }, { "name", type.toUpper() }, { "build", "1" } });
}

// Times are small offsets from one fixed base, so at(5) is five seconds before at(10) and results
// do not depend on the clock.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC); }

Project project(const QString& path, qint64 time, const QList<OpenItem>& tools = {})
{
    Project result(QFileInfo(path).fileName(), path, path, QString(), at(time));
    for (const OpenItem& tool : tools)
        result.appendOpenItem(tool);
    return result;
}

class ProjectsManagerTest : public ::testing::Test {
protected:
    ProjectsManagerTest()
        : settings(std::make_unique<SettingsManager>(dir.filePath(".settings.json"), nullptr, desktopSettingsSeams(&secrets)))
        , manager({ &first, &second }, nullptr, nullptr, settings.get())
    {
        QObject::connect(&manager, &ProjectsManager::projectsUpdated, [this] { ++updates; });
        // The manager learns of a settings change through this call, so updateSettings() in a test
        // leads to a new project list.
        QObject::connect(
            settings.get(), &SettingsManager::settingsChanged, [this](const SelfSettings& oldSettings, const SelfSettings& newSettings) {
                manager.onSettingsChange(oldSettings, newSettings);
            });
    }

    // Publishes the lists and waits until the manager has handled both.
    void report(const QList<Project>& fromFirst, const QList<Project>& fromSecond = {})
    {
        first.set(fromFirst);
        second.set(fromSecond);
        settle();
    }

    static void settle()
    {
        // Several turns, so that events queued by the handlers of an earlier turn are handled too.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QStringList paths() const
    {
        QStringList result;
        for (const Project& p : manager.getProjects())
            result << p.getFullPath();
        return result;
    }

    QTemporaryDir dir;
    InMemorySecretStore secrets;
    std::unique_ptr<SettingsManager> settings;
    FixedSource first;
    FixedSource second;
    // Declared after the settings and the sources it is given pointers to: members are built in
    // this order and destroyed in reverse, so those exist for the manager's whole life.
    ProjectsManager manager;
    int updates = 0;
};

TEST_F(ProjectsManagerTest, reportsOfOnePathBecomeOneProjectInPathOrder)
{
    const OpenItem offered(offeredTool("demo-lite"), QString());
    const OpenItem ide(installedTool("demo-ide", "ch-0"), QString());
    const OpenItem ide1(installedTool("demo-ide", "ch-1"), "Mine");
    // Both sources report /w/b, at 5 and at 9, with different tools. /w/B differs only in letter
    // case and must stay a project of its own.
    report({ project("/w/b", 5, { offered }), project("/w/B", 1, { ide }), project("/w/a", 1, { ide1 }) },
        { project("/w/b", 9, { ide, ide1 }) });

    // Paths sort by character code, so capital B comes before small a.
    ASSERT_EQ(paths(), QStringList({ "/w/B", "/w/a", "/w/b" }));
    const Project merged = manager.getProjects().at(2);
    // The merged project takes the later of the two times, 9, and keeps the tools of both reports.
    EXPECT_EQ(merged.getLastModified(), at(9));
    EXPECT_EQ(merged.openItems(), QList<OpenItem>({ ide, ide1, offered })) << "installed before offered, then by title";
    EXPECT_EQ(merged.getDefaultOpenItemKey(), (QJsonObject { { "application_id", "demo-ide" }, { "channel_id", "ch-0" } }))
        << "the first installed tool of the newer report";
    EXPECT_TRUE(manager.getProjects().at(1).getDefaultOpenItemKey().isEmpty()) << "a lone report gets no key from merging";

    // A key stored in the settings replaces the merged one.
    const QJsonObject chosen { { "application_id", "demo-ide" }, { "channel_id", "ch-1" } };
    // Merging chose channel ch-0, so ch-1 here makes sure that the check below cannot pass with
    // the old key.
    settings->updateSettings([](SelfSettings& s) { s.setDefaultOpenItem("/w/b", "demo-ide", "ch-1"); });
    settle();
    EXPECT_EQ(manager.getProjects().at(2).getDefaultOpenItemKey(), chosen);
}

TEST_F(ProjectsManagerTest, hiddenProjectsComeBackOnlyWhenChangedSince)
{
    settings->updateSettings([](SelfSettings& s) {
        // The marks are written as raw JSON, which lets the test store a hidden value that is no
        // date.
        QJsonObject projects;
        projects.insert("/w/old", QJsonObject { { "hidden", at(10).toString(Qt::ISODateWithMs) } });
        projects.insert("/w/new", QJsonObject { { "hidden", at(10).toString(Qt::ISODateWithMs) }, { "favorite", true } });
        projects.insert("/w/bad", QJsonObject { { "hidden", "yesterday" } });
        // The settings are read out whole and put back with only the projects member replaced, so
        // the rest stays as it was.
        QJsonObject all = s.toJson();
        all.insert("projects", projects);
        s.setSettings(all);
    });
    report({ project("/w/old", 5), project("/w/new", 20), project("/w/bad", 1), project("/w/plain", 1) });

    // The project changed at 5 stays hidden, as the mark is from 10; the one changed at 20 is
    // newer and comes back. A mark that cannot be read as a time hides nothing.
    EXPECT_EQ(paths(), QStringList({ "/w/bad", "/w/new", "/w/plain" }));
    // Marks that no longer hide are also removed from the settings. /w/new loses only hidden and
    // keeps its favourite mark, /w/bad had nothing else and loses its entry, and /w/old keeps the
    // mark it still needs.
    const QJsonObject marks = settings->getSettings().getProjects();
    EXPECT_TRUE(marks.value("/w/old").toObject().contains("hidden"));
    EXPECT_EQ(marks.value("/w/new").toObject(), (QJsonObject { { "favorite", true } }));
    EXPECT_FALSE(marks.contains("/w/bad"));
}

TEST_F(ProjectsManagerTest, aFavouriteChangesOnlyItsProjectAndAnEqualResultIsSilent)
{
    report({ project("/w/a", 1), project("/w/b", 1) });
    // One update although both sources published: the empty list of the second adds nothing to the
    // result.
    ASSERT_EQ(updates, 1);
    settings->updateSettings([](SelfSettings& s) { s.setSpecialProject("/w/b", "favorite", true); });
    settle();
    ASSERT_EQ(updates, 2);
    EXPECT_FALSE(manager.getProjects().at(0).isFavorite());
    EXPECT_TRUE(manager.getProjects().at(1).isFavorite());

    // The reported projects carry no favourite mark themselves. It has to be applied again from
    // the settings before the comparison, or this equal report would look like a change.
    report({ project("/w/a", 1), project("/w/b", 1) });
    settings->updateSettings([](SelfSettings& s) { s.setAutoUpdateEnabled(false); });
    settle();
    EXPECT_EQ(updates, 2) << "nothing changed, and a change outside the projects starts no update";
}

TEST_F(ProjectsManagerTest, anInstalledToolThatDominatesIsOfferedOnce)
{
    const OpenItem lite(installedTool("demo-lite", "ch-0"), QString());
    report({ project("/w/a", 1, { lite }), project("/w/b", 1, { lite }), project("/w/none", 1) });
    ASSERT_EQ(updates, 1);

    // The dominated tool is named in two spellings, and still the dominating one may be added to a
    // project only once.
    const LocalFeedItem ide = installedTool("demo-ide", "ch-0", { "DEMO-LITE", "demo-lite" });
    // The same items are set twice. The first call changes the result and the second does not, so
    // the counter goes from 1 to 2 and not to 3.
    manager.setLocalDominatingItems({ installedTool("demo-lite", "ch-0"), ide });
    manager.setLocalDominatingItems({ installedTool("demo-lite", "ch-0"), ide });
    settle();
    EXPECT_EQ(updates, 2);
    // The tool is offered through its feed item, not as the installed tool, so the expected entry
    // is built the same way.
    const OpenItem offeredIde(ide.getFeedItem(), QString());
    EXPECT_EQ(manager.getProjects().at(0).openItems(), QList<OpenItem>({ lite, offeredIde }));
    EXPECT_EQ(manager.getProjects().at(1).openItems(), QList<OpenItem>({ lite, offeredIde }));
    // A project without tools has nothing to be dominated and gets no offer.
    EXPECT_TRUE(manager.getProjects().at(2).openItems().isEmpty());
}

TEST_F(ProjectsManagerTest, projectsAreFoundByTheirGitRemote)
{
    const VcsInfo wanted("https://git.example.org/team/shop.git");
    EXPECT_FALSE(manager.getProjectByVcsInfo(wanted).has_value());
    auto repository = [this](const QString& name, const QByteArray& url) {
        const QString path = dir.filePath(name);
        QDir().mkpath(path + "/.git");
        QFile config(path + "/.git/config");
        // EXPECT and not ASSERT, because ASSERT leaves with a plain return and this lambda has to
        // return the path.
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[remote \"origin\"]\n\turl = " + url + "\n");
        return path;
    };
    // The prefixes fix the path order as other, shop, copy, whatever the order of the report.
    const QString other = repository("a-other", "https://git.example.org/team/other.git");
    const QString shop = repository("b-shop", "https://git.example.org/team/shop.git");
    const QString copy = repository("c-copy", "ssh://git@git.example.org/team/shop.git");
    report({ project(copy, 1), project(other, 1), project(shop, 1) });

    const std::optional<Project> found = manager.getProjectByVcsInfo(wanted);
    ASSERT_TRUE(found.has_value());
    // The copy is reported first and names the same repository over ssh, yet the shop folder is
    // the answer; the folder with another remote is passed over although its path sorts first.
    EXPECT_EQ(found->getFullPath(), shop);
    EXPECT_FALSE(manager.getProjectByVcsInfo(VcsInfo("https://git.example.org/team/none.git")).has_value());

    manager.forcedUpdatePrjects();
    EXPECT_EQ(first.searches + second.searches, 2);
}

} // namespace
