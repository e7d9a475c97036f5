#include "NotificationWatch.h"
#include "PageImages.h"
#include "ScreenSession.h"

#include "support/ChooserUser.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// "Move tools" in the real program's settings, by keys and the folder
// chooser as a user answers it: the desktop entries and launch scripts of the
// tools already point into the new folder when the program reports the move
// done (its notification), so that the menu entry and the script work at once.

namespace {

const QString NEWEST_IDE = QStringLiteral("261.2300.15");
const QString MOVED_NOTICE = QStringLiteral("Applications directory changed");

// The lines of a file that start with the prefix ("Exec=", "Icon=") or, with
// an empty one, that name a path below the folder.
QStringList linesOf(const QString& text, const QString& prefix, const QString& folder = QString())
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if ((!prefix.isEmpty() && line.startsWith(prefix)) || (!folder.isEmpty() && line.contains(folder)))
            lines << line;
    return lines;
}

} // namespace

TEST(MoveScreen, MovingToolsRewritesTheirEntriesAndScriptsBeforeTheMoveIsReportedDone)
{
    ScreenSession session;
    const QString bin = session.home.filePath(QStringLiteral("bin"));
    const QString chosen = session.home.filePath(QStringLiteral("moved"));
    const QString entry = session.home.filePath(QStringLiteral(".local/share/applications/halvorn-demo-ide.desktop"));
    const QString script = bin + QStringLiteral("/demo-ide");
    const QString started = session.start({}, [&] {
        // The folder chooser's toolkit needs the system's shared data and
        // keeps what it remembers in memory.
        session.program->environment().insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
        session.program->environment().insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        QFile settings(session.settingsPath());
        const QByteArray text
            = QStringLiteral(R"({"update":{"install_automatically":false},"shell_scripts":{"enabled":true,"location":"%1"}})")
                  .arg(bin)
                  .toUtf8();
        if (!QDir().mkpath(bin) || !QDir().mkpath(chosen) || !settings.open(QIODevice::WriteOnly) || settings.write(text) != text.size())
            return QStringLiteral("cannot prepare the home");
        settings.close();
        // A tool type whose last channel an earlier run removed.
        if (!QDir().mkpath(session.home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/apps/demo-gone"))))
            return QStringLiteral("cannot prepare the tools folder");
        return session.installBeforeStart("demo-ide", NEWEST_IDE);
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";
    const QString oldRoot = session.home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel"));
    ASSERT_TRUE(waitUntil([&] { return !linesOf(readTextFile(entry), QString(), oldRoot).isEmpty() && QFile::exists(script); }, 120000))
        << "no entry or script of the installed tool\n"
        << session.program->diagnostics().toStdString();

    // Settings, then its install location's "Choose…", four Tabs from the
    // settings button (past the Tools tab, the autostart box and the shortcut field): the
    // chooser takes the folder by its name in HOME, where it starts.
    const QPoint settingsAt = settingsButton(list);
    ASSERT_GE(settingsAt.x(), 0);
    session.click(settingsAt);
    session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); });
    const QString window = QString::number(session.window);
    const auto press = [&](const QStringList& keys) {
        session.xdotool(QStringList { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                            QStringLiteral("--delay"), QStringLiteral("80") }
            + keys);
    };
    {
        ChooserUser user(QStringLiteral("Install location"),
            { QStringLiteral("ctrl+l"), QStringLiteral("type:moved"), QStringLiteral("Return") }, session.desktop.display());
        press({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return") });
        ASSERT_EQ(user.exitCode(), 0) << "no folder chooser\n" << session.program->diagnostics().toStdString();
    }

    // "Move tools", two Tabs on; the notification says the move is done.
    NotificationWatch notifications;
    press({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return") });
    ASSERT_TRUE(notifications.waitFor(MOVED_NOTICE, 180000))
        << notifications.seen().right(2000).toStdString() << session.program->diagnostics().toStdString();

    // At that moment, read at once: nothing names the old folder any more.
    const QString entryText = readTextFile(entry);
    const QString scriptText = readTextFile(script);
    const QString newTree = chosen + QLatin1Char('/');
    for (const QString& prefix : { QStringLiteral("Exec="), QStringLiteral("Icon=") }) {
        const QStringList lines = linesOf(entryText, prefix);
        ASSERT_EQ(lines.size(), 1) << prefix.toStdString() << "\n" << entryText.toStdString();
        EXPECT_TRUE(lines.first().contains(newTree)) << lines.first().toStdString();
    }
    EXPECT_TRUE(linesOf(entryText, QString(), oldRoot).isEmpty()) << entryText.toStdString();
    EXPECT_FALSE(linesOf(scriptText, QString(), newTree).isEmpty()) << scriptText.toStdString();
    EXPECT_TRUE(linesOf(scriptText, QString(), oldRoot).isEmpty()) << scriptText.toStdString();
    // And what they name is there.
    QDirIterator launchers(chosen, { QStringLiteral("demo-ide.sh") }, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(launchers.hasNext());
    // An empty type folder is left behind, not carried along.
    EXPECT_TRUE(QFileInfo::exists(chosen + QStringLiteral("/apps/demo-ide")));
    EXPECT_FALSE(QFileInfo::exists(chosen + QStringLiteral("/apps/demo-gone")));
}
