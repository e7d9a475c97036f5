/*
 * These tests check when and where MainWindow brings up the host window, mostly by reading the
 * log. Each builds a Placement, starts a show or hide and polls while the event loop runs the
 * waits and retries; the number of log lines then tells how many attempts were made. The expected
 * place is computed from the pointer's position at the moment of comparison, so the pointer must
 * stay still during a test.
 */
#include "MainWindow.h"
#include "CEFMainWindowImpl.h"
#include "DPI.h"
#include "WindowPlacement.h"

#include "foundation/CommandLine.h"
#include "model/UIApiConnector.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

// The placement policy over a browser host window whose engine never
// started: showing and hiding only log and report, which is all the policy
// drives.
struct Placement {
    // The order of the members matters: later ones take pointers to earlier ones and are destroyed
    // first. The recorder comes before all of them, so it also catches what they log while being
    // built.
    MessageRecorder messages;
    CommandLine commandLine { QStringList { QStringLiteral("halvorn-ambrel") } };
    UIApiConnector connector { nullptr };
    DPI dpi { &commandLine, qApp };
    CEFMainWindowImpl window { nullptr, &commandLine, QDir::tempPath(), nullptr, nullptr,
        [](const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>) { return false; } };
    MainWindow mainWindow { qApp, nullptr, &connector, &dpi, nullptr, nullptr, nullptr, &commandLine, &window, true };

    int count(QtMsgType type, const char* text) const { return messages.count(type, QString::fromLatin1(text)); }
    int shows() const
    {
        // Matched by its beginning, because the rest of the line varies with place and zoom.
        int n = 0;
        for (const QString& line : messages.messages(QtInfoMsg))
            n += line.startsWith(QLatin1String("Show window at:")) ? 1 : 0;
        return n;
    }
    bool waitShown(int n = 1) const
    {
        return waitUntil([&] { return shows() >= n; }, 30000);
    }
    // The line the host window logs for a show of the rectangle at scale.
    static QString showLine(const QRect& place, qreal scale)
    {
        // Written through QDebug so that points, sizes and spaces are formatted as in a logged
        // line. The space left at the end is trimmed.
        QString line;
        QDebug(&line) << "Show window at: " << place.topLeft() << place.size() << "zoom: " << scale;
        return line.trimmed();
    }
    QString lastShow() const
    {
        QString last;
        for (const QString& line : messages.messages(QtInfoMsg))
            if (line.startsWith(QLatin1String("Show window at:")))
                last = line;
        return last;
    }
};

qreal screenScale(QPoint point) { return DPI::scaleAt(ScreenFacts::all(), point); }

QRect expectedAtCorner()
{
    // The size depends on the scale of the screen that holds the corner, so the corner is found
    // first and its scale passed on.
    const WindowPlacement desktop = WindowPlacement::ofDesktop();
    const QPoint corner = desktop.defaultLocation(QCursor::pos());
    return desktop.place(corner, screenScale(corner));
}

} // namespace

TEST(MainWindow, AShowWaitsForTheLoadingPageThenShowsAtTheCornerAndRelaysShownAndHidden)
{
    Placement p;
    QSignalSpy shown(&p.mainWindow, &MainWindow::onWindowShown);
    QSignalSpy pageShown(&p.connector, &UIApiConnector::onWindowShown);
    QSignalSpy hidden(&p.mainWindow, &MainWindow::onWindowHidden);
    QSignalSpy pageHidden(&p.connector, &UIApiConnector::onWindowHidden);
    p.window.setBrowserLoading(true);
    p.mainWindow.showWindowAtDefaultLocation();
    // Three waits prove that the request is held back repeatedly and not just delayed by one turn.
    ASSERT_TRUE(waitUntil([&] { return p.count(QtInfoMsg, "Browser is loading a page. Waiting...") >= 3; }, 30000));
    EXPECT_EQ(p.shows(), 0);
    p.window.setBrowserLoading(false);
    ASSERT_TRUE(p.waitShown());
    // Staying below the limit shows that the end of loading released the window, not the wait
    // running out.
    EXPECT_LT(p.count(QtInfoMsg, "Browser is loading a page. Waiting..."), MainWindow::MAX_LOAD_WAITS);
    EXPECT_EQ(p.count(QtCriticalMsg, "Page is still not loaded. Will show thw window as-is"), 0);
    // Waits for the page stay at the first attempt, which asks the scale
    // handler each time.
    EXPECT_EQ(p.count(QtInfoMsg, "DPI: onBeforeMainWindowShown"), p.count(QtInfoMsg, "Browser is loading a page. Waiting...") + 1);
    EXPECT_EQ(p.lastShow(), Placement::showLine(expectedAtCorner(), screenScale(QCursor::pos())));

    // Shown and hidden reach the policy's listeners and the page one turn
    // later (the wait for the show may already have run that turn).
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1 && pageShown.count() == 1; }));
    emit p.connector.hideWindow();
    EXPECT_EQ(p.count(QtInfoMsg, "Hide window signal"), 1);
    // The hide itself has been logged during the emit, but the listeners must hear nothing until
    // the event loop runs, which the next wait lets it do.
    EXPECT_EQ(hidden.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return hidden.count() == 1 && pageHidden.count() == 1; }));
}

TEST(MainWindow, APageThatNeverLoadsIsShownAsItIsAfterTwentyWaits)
{
    Placement p;
    p.window.setBrowserLoading(true);
    p.mainWindow.showWindowAtDefaultLocation();
    ASSERT_TRUE(p.waitShown());
    // Loading is never switched off here, so the limit alone ends the waiting. The error is logged
    // once and the window is shown all the same.
    EXPECT_EQ(p.count(QtInfoMsg, "Browser is loading a page. Waiting..."), MainWindow::MAX_LOAD_WAITS);
    EXPECT_EQ(p.count(QtCriticalMsg, "Page is still not loaded. Will show thw window as-is"), 1);
}

TEST(MainWindow, ATrayShowWithoutIconRetriesSixTimesThenTakesTheCornerAndIgnoresNestedRequests)
{
    Placement p;
    p.window.setBrowserLoading(false);
    int asked = 0;
    p.mainWindow.showWindowNearLocation([&asked]() -> std::optional<QRect> {
        ++asked;
        return std::nullopt;
    });
    // Made while the first request is still retrying. It is dropped although it brings a
    // rectangle, so the first request alone decides the place.
    p.mainWindow.showWindowNearLocation([]() -> std::optional<QRect> { return QRect(0, 0, 10, 10); });
    EXPECT_EQ(p.count(QtInfoMsg, "Nested show window request is ignored!"), 1);
    ASSERT_TRUE(p.waitShown());
    // The first attempt and six retries ask for the icon once each: 1 + 6 = 7, with one "not
    // valid" line for each.
    EXPECT_EQ(asked, 7);
    EXPECT_EQ(p.count(QtInfoMsg, "Hint point is not valid"), 7);
    EXPECT_EQ(p.count(QtInfoMsg, "Point are still not consistent. Default to corner"), 1);
    EXPECT_EQ(p.lastShow(), Placement::showLine(expectedAtCorner(), screenScale(QCursor::pos())));

    // Once placed, the next tray show is taken, and an icon on the pointer's
    // screen places the window at once.
    const QPoint cursor = QCursor::pos();
    const QRect icon(cursor.x() - 11, cursor.y() - 11, 22, 22);
    // The request is repeated on each poll, since one made before the earlier placement has ended
    // is ignored.
    ASSERT_TRUE(waitUntil([&] {
        p.mainWindow.showWindowNearLocation([icon]() -> std::optional<QRect> { return icon; });
        return p.shows() == 2;
    }));
    // The middle of the icon's lower edge. For a pointer at (100, 100) the icon spans 89 to 110
    // both ways, as right() and bottom() are the last pixels inside, so the hint is 99.5 rounded
    // to 100, and 110.
    const QPoint hint(qRound((icon.left() + icon.right()) * 0.5), icon.bottom());
    EXPECT_EQ(p.lastShow(), Placement::showLine(WindowPlacement::ofDesktop().place(hint, screenScale(hint)), screenScale(hint)));
    EXPECT_EQ(p.count(QtInfoMsg, "Hint point is not valid"), 7);
}

TEST(MainWindow, CallsFromAnotherThreadAreRefused)
{
    Placement p;
    p.window.setBrowserLoading(false);
    // Starts out filled, so that finding it empty later proves the worker's call returned nothing.
    std::optional<CEFMainWindowImpl*> fromWorker = &p.window;
    std::thread worker([&] {
        p.mainWindow.showWindowNearLocation([]() -> std::optional<QRect> { return std::nullopt; });
        fromWorker = p.mainWindow.getOrCreateMainWindow();
    });
    // Joined before fromWorker is read, as the worker writes it without a lock.
    worker.join();
    EXPECT_FALSE(fromWorker.has_value());
    EXPECT_EQ(p.count(QtCriticalMsg, "Only UI thread!"), 2);
    EXPECT_EQ(p.count(QtInfoMsg, "Action: Show Window @ tray icon"), 0);
    EXPECT_EQ(p.mainWindow.getOrCreateMainWindow(), std::optional<CEFMainWindowImpl*>(&p.window));
    // Lets the event loop run for a while, so that a show that had been queued in spite of the
    // refusal would be seen.
    QTest::qWait(200);
    EXPECT_EQ(p.shows(), 0);
}
