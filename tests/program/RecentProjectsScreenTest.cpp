#include "PageImages.h"
#include "ScreenSession.h"

#include "foundation/PublisherServices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// The real program lists a project from the recent-projects file of an
// installed demo IDE in the page's projects screen; the row's Open button
// starts that IDE with the project, and its star marks the project a
// favourite and unmarks it.

namespace {

const char* const NEWEST_BUILD = "261.2300.15";

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QStringLiteral("cannot write ") + path;
    return QString();
}

// A project folder and the demo IDE's recent-projects file listing it, below
// the session's home (where the feed's "DemoIDE*" configuration finds it).
QString writeRecentProject(const ScreenSession& session)
{
    const QString written = writeFile(session.home.filePath(QStringLiteral("work/alpha/.orva/workspace.xml")), "<project/>\n");
    if (!written.isEmpty())
        return written;
    return writeFile(session.home.filePath(QStringLiteral(".config/Halvorn/DemoIDE2026.1/options/recentProjects.xml")),
        "<application>\n  <component name=\"RecentProjectsManager\">\n    <option name=\"recentPaths\">\n      <list>\n"
        "        <option value=\"$USER_HOME$/work/alpha\" />\n      </list>\n    </option>\n  </component>\n</application>\n");
}

// What the launched tools printed, from their output captures beside the
// program's log.
QString launchedToolsOutput(const ProgramRun& program)
{
    QString output;
    QDirIterator captures(QFileInfo(program.logPath()).path(), { QStringLiteral("demo-ide-*-stdout.txt") }, QDir::Files);
    while (captures.hasNext()) {
        QFile capture(captures.next());
        if (capture.open(QIODevice::ReadOnly))
            output += QString::fromUtf8(capture.readAll());
    }
    return output;
}

// The favourite star of a project row: the first glyph from the row's left
// edge, in the band of the row's Open button.
QPoint starOfRow(const QImage& image, QPoint open)
{
    for (int x = 10; x < open.x() - 60; ++x)
        for (int y = open.y() - 6; y <= open.y() + 12; ++y)
            if (image.pixelColor(x, y).lightness() < 170)
                return QPoint(x + 5, open.y() + 3);
    return QPoint(-1, -1);
}

// The gold of a star that marks a favourite in the light theme, inside the
// glyph (the focus ring of the clicked star lies further out).
bool showsFavouriteStar(const QImage& image, QPoint star)
{
    int gold = 0;
    for (int y = qMax(0, star.y() - 6); y < qMin(image.height(), star.y() + 9); ++y)
        for (int x = qMax(0, star.x() - 6); x < qMin(image.width(), star.x() + 9); ++x)
            gold += near(image.pixelColor(x, y), QColor(0xb0, 0x7f, 0x00), 40) ? 1 : 0;
    return gold >= 6;
}

bool markedFavourite(const ScreenSession& session, const QString& project)
{
    QFile settings(session.settingsPath());
    if (!settings.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject projects = QJsonDocument::fromJson(settings.readAll()).object().value(QStringLiteral("projects")).toObject();
    return projects.value(project).toObject().value(QStringLiteral("favorite")).toBool();
}

} // namespace

TEST(RecentProjectsScreen, ListsTheInstalledIdesRecentProjectToOpenInThatIdeAndToMarkFavourite)
{
    ScreenSession session;
    const QString started = session.start({}, [&session] {
        const QString written = writeRecentProject(session);
        return written.isEmpty() ? session.installBeforeStart("demo-ide", QLatin1String(NEWEST_BUILD)) : written;
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString project = QFileInfo(session.home.filePath(QStringLiteral("work/alpha"))).canonicalFilePath();

    // The installed IDE is listed; the projects screen is the last tab.
    const QImage tools = session.acceptConsent();
    ASSERT_TRUE(toolsShown(tools).contains(QLatin1String("demo-ide"))) << "no consent prompt or no installed IDE\n"
                                                                       << session.program->diagnostics().toStdString();
    const QPoint projectsTab = lastTab(tools);
    ASSERT_GE(projectsTab.x(), 0);
    session.click(projectsTab);

    // A project row shows an Open button only when the page's model gives
    // the project a tool to open it with.
    const QImage projects
        = session.settled([](const QImage& image) { return toolsShown(image).isEmpty() && accentButton(image).x() >= 0; });
    ASSERT_TRUE(toolsShown(projects).isEmpty() && accentButton(projects).x() >= 0) << "no project row with a tool\n"
                                                                                   << session.program->diagnostics().toStdString();
    session.click(accentButton(projects));

    // The row was the fixture project, and its tool the installed IDE's channel.
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Application started: ") + project, 60000))
        << session.program->diagnostics().toStdString();
    const QString log = session.program->log();
    const int opened = log.indexOf(QStringLiteral("Action: Open Project ") + project);
    ASSERT_GE(opened, 0);
    EXPECT_TRUE(log.mid(opened, log.indexOf(QLatin1Char('\n'), opened) - opened).contains(QLatin1String("LocalItem{ch: ch-0,")))
        << log.mid(opened, 300).toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Failed to find")));
    EXPECT_TRUE(waitUntil([&] { return launchedToolsOutput(*session.program).contains(QStringLiteral("argument: ") + project); }, 60000))
        << launchedToolsOutput(*session.program).toStdString();
    EXPECT_TRUE(
        launchedToolsOutput(*session.program).contains(QStringLiteral("Demo IDE 2026.1.1 (build %1)").arg(QLatin1String(NEWEST_BUILD))));

    // The row's star marks the project a favourite and, once the page shows
    // the mark, takes it off again.
    const QPoint star = starOfRow(projects, accentButton(projects));
    ASSERT_GE(star.x(), 0);
    EXPECT_FALSE(showsFavouriteStar(projects, star));
    const auto marked = [star](const QImage& image) { return showsFavouriteStar(image, star); };
    session.click(star);
    EXPECT_TRUE(waitUntil([&] { return markedFavourite(session, project); }, 60000));
    ASSERT_TRUE(marked(session.settled(marked, 60000)));
    session.click(star);
    EXPECT_TRUE(waitUntil([&] { return !markedFavourite(session, project); }, 60000));
    EXPECT_FALSE(marked(session.settled([&](const QImage& image) { return !marked(image); }, 60000)));
}
