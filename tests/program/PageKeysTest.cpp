#include "PageImages.h"
#include "ScreenSession.h"

#include "support/LocalPublisher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

// The keyboard in the real program's window, by real keys and clicks
// (xdotool) on a private X server: after a row menu's action the keyboard
// stays on that row, menus wrap and close, a second copy of a tool is asked
// for first; the tray menu's keys work in the window; a pointer leaves no
// focus ring where the keyboard shows one; another screen starts at its top.

namespace {

const QString NEWEST_BUILD = QStringLiteral("261.2300.15");
const QColor ACCENT(0x25, 0x63, 0xd0);

// Build folders of the tool's channels in the session's home, finished or not.
int buildFolders(const ScreenSession& session, const char* toolId)
{
    int count = 0;
    QDirIterator it(session.home.filePath(QStringLiteral(".local/share")), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo channel(QFileInfo(it.next()).path());
        count += channel.fileName().startsWith(QLatin1String("ch-")) && QFileInfo(channel.path()).fileName() == QLatin1String(toolId);
    }
    return count;
}

// Accent-coloured pixels in a band of rows around a point of the tab row,
// above the selected tab's underline: a focus ring's edges, or none.
int ringPixelsAround(const QImage& image, QPoint tab)
{
    int count = 0;
    for (int y = tab.y() - 24; y < tab.y() + 8; ++y)
        for (int x = qMax(0, tab.x() - 70); x < qMin(image.width(), tab.x() + 70); ++x)
            count += near(image.pixelColor(x, y), ACCENT, 30) ? 1 : 0;
    return count;
}

bool sheetShown(const QImage& image) { return accentButton(image).y() > 450; }

} // namespace

TEST(PageKeys, AfterARowMenusActionTheKeyboardStaysOnThatRow)
{
    ScreenSession session;
    const QString started = session.start({}, [&session] {
        const QString ide = session.installBeforeStart("demo-ide", NEWEST_BUILD);
        return ide.isEmpty() ? session.installBeforeStart("demo-lite", NEWEST_BUILD) : ide;
    });
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";
    const auto rowsShown
        = [](const QImage& image) { return rowMenuButton(image, "demo-ide").x() >= 0 && rowMenuButton(image, "demo-lite").x() >= 0; };
    const QImage rows = session.settled(rowsShown);
    ASSERT_TRUE(rowsShown(rows));
    const bool ideFirst = iconTop(rows, "demo-ide") < iconTop(rows, "demo-lite");
    const char* first = ideFirst ? "demo-ide" : "demo-lite";
    const char* second = ideFirst ? "demo-lite" : "demo-ide";
    const int channels = buildFolders(session, first);

    // The first row's menu, opened by pointer, starts on its first item;
    // Home, then Up wraps round to the last item (Uninstall…), and Up again
    // goes past a separator to the offer of another copy, which asks
    // first, on Cancel.
    const QPoint more = rowMenuButton(rows, first);
    session.click(more);
    const QImage menu = session.settled([&](const QImage& image) { return lowestNewText(rows, image, more).y() > more.y() + 20; }, 60000);
    ASSERT_GT(lowestNewText(rows, menu, more).y(), more.y() + 20) << "no row menu";
    session.press({ QStringLiteral("Home"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return") });
    const QImage copy = session.settled(sheetShown, 30000);
    ASSERT_TRUE(sheetShown(copy)) << "the menu's last item asked nothing";
    session.press({ QStringLiteral("Return") });
    const QImage kept = session.settled([](const QImage& image) { return !sheetShown(image); }, 30000);
    ASSERT_FALSE(sheetShown(kept)) << "Return on the sheet's Cancel did not close it";
    // A copy begun all the same would show within two seconds: that is
    // looked at once the steps below have given it the time.
    QElapsedTimer sinceCancel;
    sinceCancel.start();

    // Focus went back to the row's menu button: Return opens the menu again
    // (and starts no tool).
    session.press({ QStringLiteral("Return") });
    const QImage again = session.settled([&](const QImage& image) { return lowestNewText(kept, image, more).y() > more.y() + 20; }, 30000);
    EXPECT_GT(lowestNewText(kept, again, more).y(), more.y() + 20) << "Return after the sheet opened no menu";

    // "Move down", the third item: the row moves, its menu closes, and the
    // focus follows the row, so that Return opens its menu where it is now.
    session.press({ QStringLiteral("Home"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return") });
    const QImage moved = session.settled([&](const QImage& image) { return iconTop(image, first) > iconTop(image, second); }, 30000);
    ASSERT_GT(iconTop(moved, first), iconTop(moved, second)) << "the row did not move";
    const QPoint movedMore = rowMenuButton(moved, first);
    ASSERT_GE(movedMore.x(), 0);
    // (The focus ring round the moved row's button is no menu: a menu's text starts lower.)
    EXPECT_LE(lowestNewText(rows, moved, movedMore).y(), movedMore.y() + 20) << "the menu stayed open";
    session.press({ QStringLiteral("Return") });
    const QImage reopened
        = session.settled([&](const QImage& image) { return lowestNewText(moved, image, movedMore).y() > movedMore.y() + 20; }, 30000);
    EXPECT_GT(lowestNewText(moved, reopened, movedMore).y(), movedMore.y() + 20) << "Return did not open the moved row's menu";
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Action: Start"))) << "Return started a tool";
    QThread::msleep(static_cast<unsigned long>(qMax<qint64>(0, 2000 - sinceCancel.elapsed())));
    EXPECT_EQ(buildFolders(session, first), channels) << "another copy was made without being confirmed";
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Action: Install")));
}

TEST(PageKeys, TheTrayMenusKeysWorkInTheWindowAndOnlyTheKeyboardShowsRings)
{
    ScreenSession session;
    const QString started = session.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QImage list = session.acceptConsent();
    ASSERT_GE(toolsShown(list).size(), 5) << "no consent prompt or no tool list";

    // A click on the Projects tab leaves no ring; the keyboard's step to the
    // Tools tab shows one.
    const QPoint projects = lastTab(list);
    ASSERT_GE(projects.x(), 0);
    session.click(projects);
    const QImage clicked = session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); });
    EXPECT_LT(ringPixelsAround(clicked, projects), 20) << "a click left a ring: " << clicked.save(QStringLiteral("keys-clicked.png"));
    session.press({ QStringLiteral("Left") });
    const QImage keyed = session.settled([](const QImage& image) { return toolsShown(image).size() >= 5; });
    // The first tab, Tools, starts at the tab row's left padding.
    const QPoint tools(45, projects.y());
    EXPECT_GT(ringPixelsAround(keyed, tools), 40) << "the keyboard showed no ring: " << keyed.save(QStringLiteral("keys-keyed.png"));

    // The list scrolled to its end; Ctrl+, opens the settings at their top:
    // the wheel upwards moves nothing there.
    session.scroll(40, QStringLiteral("5"));
    session.settled([](const QImage& image) { return toolsShown(image).contains(QLatin1String("demo-ops")); });
    session.press({ QStringLiteral("ctrl+comma") });
    const QImage settings = session.settled([](const QImage& image) { return toolsShown(image).isEmpty(); }, 30000);
    ASSERT_TRUE(toolsShown(settings).isEmpty()) << "Ctrl+, opened no settings";
    session.scroll(20, QStringLiteral("4"));
    const QImage top = session.settled([](const QImage&) { return true; });
    EXPECT_TRUE(differingArea(settings, top).isEmpty())
        << "the settings did not open at their top: " << settings.save(QStringLiteral("keys-settings.png"));

    // Ctrl+R checks the feeds again; Ctrl+Q quits.
    const auto feedRequests = [&] {
        int count = 0;
        for (const QJsonValue request : session.publisher.requests())
            count += request.toObject().value(QStringLiteral("path")).toString() == QLatin1String(LocalPublisher::PUBLIC_FEED);
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return feedRequests() > 0; }, 60000));
    QThread::sleep(1);
    const int before = feedRequests();
    session.press({ QStringLiteral("ctrl+r") });
    EXPECT_TRUE(waitUntil([&] { return feedRequests() > before; }, 60000)) << "Ctrl+R asked for no feed";
    session.press({ QStringLiteral("ctrl+q") });
    ASSERT_TRUE(session.program->waitForExit(60000)) << "Ctrl+Q did not quit";
    EXPECT_FALSE(session.program->crashed());
    EXPECT_EQ(session.program->exitCode(), 0) << session.program->diagnostics().toStdString();
}
