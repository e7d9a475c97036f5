/*
 * Checks that a project in an installed IDE's recent list reaches the page model, tied to the
 * channel that can open it. The fixture joins a project source and the projects manager to the
 * manager's world: each model update is copied into the source, and the local items are then
 * passed on to the projects manager. The test writes the IDE's recent list and a project folder,
 * installs the tool and polls the page until the merged result appears.
 */
#include "support/ManagerWorld.h"

#include "model/OstrandProjectSource.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"
#include "toolconfig/ProjectCache.h"
#include "toolconfig/ProjectsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString TOOL = QStringLiteral("demo-ide");
const QString NEWEST = QStringLiteral("261.2300.15");

// "<project name>: <tool>@<channel or "offered">, ..." for each project of the page model.
QStringList describe(const QJsonArray& projects)
{
    // For instance, alpha with one installed item on ch-0 gives "alpha: demo-ide@ch-0"; the same
    // item not installed gives "alpha: demo-ide@offered", and a project without open items gives
    // "alpha: ".
    QStringList lines;
    for (const QJsonValue& value : projects) {
        QStringList tools;
        for (const QJsonValue& item : value.toObject().value("open_items").toArray()) {
            const QJsonObject feedItem = item.toObject().value("feed_item").toObject();
            tools << feedItem.value("id").toString() + "@"
                    + (feedItem.value("is_installed").toBool() ? feedItem.value("channel_id").toString() : QString("offered"));
        }
        lines << value.toObject().value("project").toObject().value("name").toString() + ": " + tools.join(", ");
    }
    return lines;
}

// The program's recent-projects pipeline behind the application manager: the
// IDE source sees every new model, and the page model takes the merged list.
class ToolRecentProjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps a pointer to the fixture's cache, and the projects manager below is handed a plain
        // pointer to this source, so the fixture stays the owner of both.
        source = std::make_unique<OstrandProjectSource>(&cache, nullptr);
        projects = std::make_unique<ProjectsManager>(QList<ProjectSource*> { source.get() }, nullptr, nullptr, world.settings.get());
        // Has to be set before start(), which brings up the manager's stack.
        world.projectsManager = projects.get();
        const Result<void> started = world.start();
        ASSERT_TRUE(started.ok) << started.error.toStdString();
        // The direct connection runs the slot on whichever thread emits the update, so the source
        // has the new model before the emit returns. The slot works on its own copy of the model.
        QObject::connect(
            world.facade.get(), &ApplicationManagerModelHolderFacade::onModelUpdated, world.facade.get(),
            [this] {
                const ApplicationManagerModel model = world.holder.modelCopy();
                source->setModel(model);
                projects->setLocalDominatingItems(model.getLocalItems());
            },
            Qt::DirectConnection);
    }

    QJsonArray pageProjects() const { return world.model().value("projects").toArray(); }

    ProjectCache cache;
    std::unique_ptr<OstrandProjectSource> source;
    std::unique_ptr<ProjectsManager> projects;
    // Goes first, so that nothing it runs outlives the projects pipeline.
    ManagerWorld world;
};

TEST_F(ToolRecentProjects, theInstalledIdesRecentProjectShowsInThePageModel)
{
    // Both files exist before the install, so the first look at the installed IDE can already find
    // them. $USER_HOME$ in the list has to resolve to the world's home, as the full path checked
    // below shows.
    writeFile(world.dir.filePath("home/work/alpha/.orva/workspace.xml"), "<project/>");
    writeFile(world.dir.filePath("home/.config/Halvorn/DemoIDE2026.1/options/recentProjects.xml"),
        "<application><component name=\"RecentProjectsManager\"><option name=\"recentPaths\"><list>"
        "<option value=\"$USER_HOME$/work/alpha\"/></list></option></component></application>");

    ASSERT_TRUE(world.installTool(TOOL, NEWEST));
    // The installed channel opens the project.
    ASSERT_TRUE(waitUntil([this] { return describe(pageProjects()).join('|').contains("demo-ide@ch-0"); }, 60000))
        << describe(pageProjects()).join(" | ").toStdString();
    // Full equality also rules out a second project, or the same tool listed both as installed and
    // as offered.
    EXPECT_EQ(describe(pageProjects()), QStringList { "alpha: demo-ide@ch-0" });

    const QJsonObject project = pageProjects().first().toObject();
    EXPECT_EQ(project.value("project").toObject().value("full_path").toString(), world.dir.filePath("home/work/alpha"));
    EXPECT_EQ(project.value("default_open_item_key").toString(), "entry-0");
    EXPECT_EQ(world.notifications.errors(), QStringList());
}

} // namespace
