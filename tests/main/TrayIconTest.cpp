/*
 * Drives the tray icon through its real QSystemTrayIcon child and checks its menu, its click
 * handling and its progress animation. A click goes from the child's activated signal into the
 * tray, which asks the recording window to show or hide; the window answers with its shown and
 * hidden signals, and from these the tray knows what the next click should do. Time comes from a
 * clock the tests set, so the limit after a hide can be hit to the millisecond. The last two tests
 * check which kind of show request each notification host makes.
 */
#include "AnimatedTrayIcon.h"
#include "LinuxDBusIntegration.h"
#include "NoTrayNotifications.h"
#include "SettingsMenu.h"
#include "ShellDoubles.h"
#include "TrayIconTheme.h"

#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "model/UIApiConnector.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

namespace {

// Icons are compared by their pixels at one fixed size, since QIcon offers no comparison of its
// own.
QImage imageOf(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

// The animated tray with a clock the test sets.
class ClockedTray : public AnimatedTrayIcon {
public:
    // With qApp and the doubles passed in, the real tray code runs; only the clock is replaced.
    ClockedTray(ProgressManager* progress, MainWindow* window, SettingsMenu* menu)
        : AnimatedTrayIcon(progress, qApp, nullptr, window, menu, nullptr)
    {
    }

    qint64 now = 0;
    using TrayIcon::isAnimating;

    // Sets the clock before emitting, because the handler reads the time while it runs. Emitting
    // the child's own signal also tests that the tray is connected to it.
    void activate(QSystemTrayIcon::ActivationReason reason, qint64 at)
    {
        now = at;
        emit findChild<QSystemTrayIcon*>()->activated(reason);
    }
    QImage shownImage() const { return imageOf(findChild<QSystemTrayIcon*>()->icon()); }

protected:
    qint64 currentTimeMs() const override { return now; }
};

// MenuWorld is a base class, so its progress, window and menu exist before the tray that points to
// them and are destroyed after it.
class TrayIconTest : public ::testing::Test, protected MenuWorld {
protected:
    TrayIconTest()
        : MenuWorld(QStringLiteral("tray-settings.json"))
        , tray(&progress, &window, &menu)
    {
    }

    ClockedTray tray;
};

} // namespace

TEST(TrayIconThemeTest, ColorThemeHasNineFramesAndWrapsBothWays)
{
    const TrayIconTheme theme = TrayIconTheme::colorTheme();
    ASSERT_FALSE(imageOf(theme.getIcon()).isNull());
    EXPECT_EQ(imageOf(theme.getIcon()), imageOf(theme.getProgressAnimationFrame(0).first));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(theme.getProgressAnimationFrame(i).second, 125);
        // Frames count from 0 but the image files from 1: frame 0 is step 1 and frame 8 is step 9.
        EXPECT_EQ(imageOf(theme.getProgressAnimationFrame(i).first),
            imageOf(QIcon(QStringLiteral(":/tray-icon-color-progress-step-%1.png").arg(i + 1))));
        if (i > 0) {
            // Neighbouring frames must differ, or the animation test could not tell a step from a
            // standstill.
            EXPECT_NE(imageOf(theme.getProgressAnimationFrame(i).first), imageOf(theme.getProgressAnimationFrame(i - 1).first));
        }
    }
    EXPECT_EQ(imageOf(theme.getProgressAnimationFrame(9).first), imageOf(theme.getProgressAnimationFrame(0).first));
    // A negative index is mirrored, not counted back from the end: -3 gives frame 3, not frame 6.
    EXPECT_EQ(imageOf(theme.getProgressAnimationFrame(-3).first), imageOf(theme.getProgressAnimationFrame(3).first));
    // INT_MIN has no positive counterpart in an int, so the remainder must be taken before the
    // sign is dropped: INT_MIN % 9 is -2, which gives frame 2.
    EXPECT_EQ(imageOf(theme.getProgressAnimationFrame(INT_MIN).first), imageOf(theme.getProgressAnimationFrame(INT_MIN % 9 * -1).first));
}

TEST_F(TrayIconTest, MenuStartsWithOpenThenTheSettingsMenu)
{
    QMenu* context = tray.findChild<QSystemTrayIcon*>()->contextMenu();
    ASSERT_NE(context, nullptr);
    const QList<QAction*> actions = context->actions();
    ASSERT_EQ(actions.size(), 1 + menu.getMainMenuActions().size());
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Open"));
    // The very same QAction objects are expected here, not copies, so a change of their enabled
    // state shows in the tray's menu too.
    EXPECT_EQ(actions.mid(1), menu.getMainMenuActions());
    EXPECT_EQ(tray.findChild<QSystemTrayIcon*>()->toolTip(), QGuiApplication::applicationDisplayName());

    actions.first()->trigger();
    QSignalSpy settingsPage(&connector, &UIApiConnector::showSettingsPage);
    // The settings command does two things: the page signal goes out at once, while the request to
    // show the window is queued like that of Open. Hence one signal now and two requests later.
    menu.getSettingsAction()->trigger();
    EXPECT_EQ(settingsPage.count(), 1);
    EXPECT_TRUE(window.requests.isEmpty()); // queued
    ASSERT_TRUE(waitUntil([&] { return window.requests.size() == 2; }));
    EXPECT_EQ(window.requests, (QStringList { QStringLiteral("near"), QStringLiteral("near") }));
}

// One click toggles what is on screen, whichever path showed or hid the
// window before it: each case is the window's last changes (the last at
// 1000 ms) and a click 5 s later.
TEST_F(TrayIconTest, OneClickTogglesTheWindowWhateverShowedOrHidItLast)
{
    using Change = std::function<void(ClockedTray&, RecordingWindow&)>;
    const Change shown = [](ClockedTray&, RecordingWindow& w) { emit w.onWindowShown(); };
    const Change hidden = [](ClockedTray&, RecordingWindow& w) { emit w.onWindowHidden(); };
    // A click as an earlier change sets its own time, which replaces the 1000 ms the loop sets
    // before each change.
    const auto click = [](qint64 at) { return [at](ClockedTray& t, RecordingWindow&) { t.activate(QSystemTrayIcon::Trigger, at); }; };
    struct Case {
        const char* before;
        QList<Change> changes;
        QString afterClick;
    };
    const QList<Case> cases {
        { "nothing yet (started minimized)", {}, QStringLiteral("near") },
        { "shown at start, by a second start or by the hotkey", { shown }, QStringLiteral("hide") },
        { "hidden by Escape, the page or the window manager's close", { hidden }, QStringLiteral("near") },
        { "shown by the tray", { click(1000) }, QStringLiteral("hide") },
        { "shown by the tray, then closed by the window manager", { click(900), hidden }, QStringLiteral("near") },
        { "shown and hidden by the tray, then shown by the hotkey", { click(500), click(800), shown }, QStringLiteral("hide") },
        // Both within one millisecond: the later one counts.
        { "shown and hidden at once", { shown, hidden }, QStringLiteral("near") },
        { "hidden and shown at once", { hidden, shown }, QStringLiteral("hide") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // Each case gets its own window and tray, so no shown state or hide time is carried over
        // from the case before.
        RecordingWindow shownWindow;
        ClockedTray clicked(&progress, &shownWindow, &menu);
        for (const Change& change : c.changes) {
            clicked.now = 1000;
            change(clicked, shownWindow);
        }
        // Clicks among the changes have already left requests, so only the growth by one is
        // checked: the final click must cause exactly one.
        const int before = shownWindow.requests.size();
        // At 6000 ms the last change is 5 s old, far beyond the 200 ms in which a click after a
        // hide is ignored.
        clicked.activate(QSystemTrayIcon::Trigger, 6000);
        ASSERT_EQ(shownWindow.requests.size(), before + 1) << shownWindow.requests.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(shownWindow.requests.last(), c.afterClick);
    }
}

TEST_F(TrayIconTest, AClickJustAfterAHideDoesNotShowTheWindowAgain)
{
    MessageRecorder log;
    tray.activate(QSystemTrayIcon::Trigger, 1000); // shows
    // Only 100 ms after the show, yet it acts: the limit holds back a show after a hide, not a
    // hide after a show.
    tray.activate(QSystemTrayIcon::Trigger, 1100); // hides
    tray.activate(QSystemTrayIcon::DoubleClick, 1250); // 150 ms after the hide: nothing
    // The limit itself is outside the blocked span: 1300 - 1100 = 200 ms is enough, as the check
    // is for less than 200.
    tray.activate(QSystemTrayIcon::Trigger, 1300); // 200 ms: shows
    // The clock must be set before the signal, as the tray notes the time of the hide when the
    // signal arrives.
    tray.now = 2000;
    emit window.onWindowHidden(); // hidden by other means at 2000
    tray.activate(QSystemTrayIcon::Trigger, 2100); // recent hide: nothing
    // These two reasons are logged but neither show nor hide; the click after them at the same
    // time still shows the window.
    tray.activate(QSystemTrayIcon::MiddleClick, 5000);
    tray.activate(QSystemTrayIcon::Unknown, 5000);
    tray.activate(QSystemTrayIcon::Trigger, 5000); // shows
    tray.activate(QSystemTrayIcon::Trigger, 5010); // and hides

    EXPECT_EQ(window.requests,
        (QStringList {
            QStringLiteral("near"), QStringLiteral("hide"), QStringLiteral("near"), QStringLiteral("near"), QStringLiteral("hide") }));
    const QStringList debug = log.messages(QtDebugMsg);
    // The six are the clicks at 1000, 1100, 1300, 2100, 5000 and 5010: the reason is logged even
    // when the click is then ignored, as at 2100.
    EXPECT_EQ(debug.count(QStringLiteral("Icon activated. Reason: Trigger")), 6);
    EXPECT_EQ(debug.count(QStringLiteral("Icon activated. Reason: DoubleClick")), 1);
    EXPECT_EQ(debug.count(QStringLiteral("Icon activated. Reason: MiddleClick")), 1);
    EXPECT_EQ(debug.count(QStringLiteral("Icon activated. Reason: Unknown(0)")), 1);
    EXPECT_EQ(debug.count(QStringLiteral("Window is shown; hiding it")), 2);
    EXPECT_EQ(debug.count(QStringLiteral("Do not handle icon activation since hide window was recently (< 200ms)")), 2);
}

// The hide is only 50 ms old, but the tray has not shown the window yet, so the click is not held
// back. In the test above the tray had already shown it, and a hide by other means did block.
TEST_F(TrayIconTest, BeforeTheFirstTrayShowARecentHideDoesNotBlock)
{
    tray.now = 500;
    emit window.onWindowHidden();
    tray.activate(QSystemTrayIcon::Trigger, 550);
    EXPECT_EQ(window.requests, QStringList { QStringLiteral("near") });
    // The place is the tray icon's once a tray holds the icon: without a
    // tray on the display (the suite's has none) there is no place to go by.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(window.lastPlace.has_value());
    }
}

TEST_F(TrayIconTest, ProgressRunsTheAnimationUntilHidden)
{
    const TrayIconTheme theme = TrayIconTheme::colorTheme();
    auto frame = [&](int i) { return imageOf(theme.getProgressAnimationFrame(i).first); };
    EXPECT_EQ(tray.shownImage(), imageOf(theme.getIcon()));
    EXPECT_FALSE(tray.isAnimating());

    tray.onProgressUpdate({ { QStringLiteral("type"), QStringLiteral("NORMAL") } });
    EXPECT_TRUE(tray.isAnimating());
    for (int i = 0; i < 10; ++i) {
        // The test advances the frames itself and runs no event loop here, so the frame number
        // equals the count of its own calls. The tenth call, i = 9, wraps to the first image.
        tray.updateIcons();
        EXPECT_EQ(tray.shownImage(), frame(i)) << i;
    }
    tray.showInfoMessage(QStringLiteral("balloon")); // one more frame
    EXPECT_EQ(tray.shownImage(), frame(10));

    tray.onProgressUpdate({ { QStringLiteral("type"), QStringLiteral("HIDDEN") } });
    EXPECT_FALSE(tray.isAnimating());
    EXPECT_EQ(tray.shownImage(), imageOf(theme.getIcon()));

    // Every other type starts it again, and the frames go on where they were.
    for (const QJsonObject& running : { QJsonObject { { QStringLiteral("type"), QStringLiteral("hidden") } }, QJsonObject(),
             QJsonObject { { QStringLiteral("type"), 3 } } }) {
        // Only the exact string HIDDEN stops the animation: lower case, a missing type and a
        // number all count as running.
        tray.onProgressUpdate(running);
        EXPECT_TRUE(tray.isAnimating());
        tray.onProgressUpdate({ { QStringLiteral("type"), QStringLiteral("HIDDEN") } });
    }
    tray.onProgressUpdate({ { QStringLiteral("type"), QStringLiteral("INFERIOR") } });
    tray.updateIcons();
    // Ten updates and the balloon used the frames 0 to 10. Stopping and starting neither resets
    // nor advances the count, so the next is 11, the image of frame 2.
    EXPECT_EQ(tray.shownImage(), frame(11));
}

TEST_F(TrayIconTest, TheDesktopBusHostShowsTheWindowThroughTheTray)
{
    auto* host = new LinuxDBusIntegration(&manager, &progress, &menu, &tray, &window);
    host->showWindow();
    // The request is for a place near the icon, which shows that the host went through the tray
    // and did not ask the window for its default place.
    EXPECT_EQ(window.requests, QStringList { QStringLiteral("near") });
}

TEST(NoTrayNotificationsTest, ShowsTheWindowAtItsDefaultPlace)
{
    RecordingWindow window;
    NoTrayNotifications host(&window, nullptr);
    host.showWindow();
    EXPECT_EQ(window.requests, QStringList { QStringLiteral("default") });
}
