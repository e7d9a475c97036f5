/*
 * Drives key handling and page zoom with hand-made key events against a FakeBrowser, whose host
 * records what was asked of it. The keyboard tests call OnKeyEvent directly, then read the
 * recorded developer tools requests and the zoom level. In the zoom test a key press travels
 * through HandlerKeyboard to the host's level and to the file that PageZoom reads. The remaining
 * tests check the parts alone: reading a kept zoom, turning a scale into a level, and deciding
 * whether a level was accepted.
 */
#include "HandlerKeyboard.h"
#include "BrowserDoubles.h"
#include "HandlerGUILinux.h"
#include "PageZoom.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

// Only the key code and the snapshot flag decide the outcome. A press, a release and a character
// event with code 123 each count as an event of their own and open a window, whatever the
// modifiers. Every row builds a new browser and handler, so the number of recorded requests
// belongs to that row's single event.
TEST(HandlerKeyboard, F12OpensOneDeveloperToolsWindowPerEventInSnapshotsOnly)
{
    const struct {
        const char* name;
        bool snapshot;
        int keyCode;
        cef_key_event_type_t type;
        uint32 modifiers;
        bool handled;
    } cases[] = {
        { "snapshot F12 press", true, 123, KEYEVENT_RAWKEYDOWN, 0, true },
        { "snapshot F12 release", true, 123, KEYEVENT_KEYUP, 0, true },
        { "snapshot shift+F12", true, 123, KEYEVENT_RAWKEYDOWN, EVENTFLAG_SHIFT_DOWN, true },
        { "snapshot ctrl+F12 as a character", true, 123, KEYEVENT_CHAR, EVENTFLAG_CONTROL_DOWN, true },
        { "snapshot F5", true, 116, KEYEVENT_RAWKEYDOWN, 0, false },
        { "snapshot F11", true, 122, KEYEVENT_RAWKEYDOWN, 0, false },
        { "release F12", false, 123, KEYEVENT_RAWKEYDOWN, 0, false },
        { "release F12 release", false, 123, KEYEVENT_KEYUP, 0, false },
    };
    for (const auto& c : cases) {
        CefRefPtr<FakeBrowser> browser = new FakeBrowser();
        CefRefPtr<HandlerKeyboard> keyboard = new HandlerKeyboard(c.snapshot);
        CefKeyEvent event;
        event.windows_key_code = c.keyCode;
        event.type = c.type;
        event.modifiers = c.modifiers;
        EXPECT_EQ(keyboard->OnKeyEvent(browser.get(), event, nullptr), c.handled) << c.name;
        // A stop rather than a mere failure, because first() below must not be called on an empty
        // list.
        ASSERT_EQ(browser->host->devTools.size(), c.handled ? 1 : 0) << c.name;
        if (!c.handled)
            continue;
        const DevToolsRequest& request = browser->host->devTools.first();
        // The window is requested without a parent, at the origin and 800 by 600 in size.
        // Inspecting at 0,0 means that no particular element is singled out.
        EXPECT_EQ(request.windowInfo.parent_window, 0u);
        EXPECT_EQ(request.windowInfo.x, 0);
        EXPECT_EQ(request.windowInfo.y, 0);
        EXPECT_EQ(request.windowInfo.width, 800);
        EXPECT_EQ(request.windowInfo.height, 600);
        EXPECT_EQ(request.inspectAt.x, 0);
        EXPECT_EQ(request.inspectAt.y, 0);
        // The tools' own client has no handlers: no shortcut, menu or dialogs.
        ASSERT_TRUE(request.client);
        EXPECT_FALSE(request.client->GetKeyboardHandler());
        EXPECT_FALSE(request.client->GetContextMenuHandler());
        EXPECT_FALSE(request.client->GetDialogHandler());
        EXPECT_FALSE(request.client->GetLifeSpanHandler());
        EXPECT_FALSE(request.client->GetRequestHandler());
    }
}

// Ctrl with "+", "-" or "0" (main keys or keypad) zooms the page a step at
// once, in every build, and the user's zoom is kept for the next start;
// other combinations and key releases pass.
TEST(HandlerKeyboard, CtrlPlusMinusAndZeroZoomThePageAndTheZoomIsKept)
{
    // Declared before the environment so that the folder is still there when the variable's scope
    // ends. XDG_DATA_HOME must point here before the handlers are built and the default file path
    // is asked for, or the test would touch the user's own kept zoom.
    QTemporaryDir data;
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", data.path().toUtf8());
    CefWindowInfo bounds;
    CefRefPtr<HandlerGUI> gui = new HandlerGUILinux(bounds, false);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<HandlerKeyboard> keyboard = new HandlerKeyboard(gui, false);
    // The rows share one browser and one kept file, so each starts from the zoom the row before it
    // left, and their order matters. The zoom runs 110, 110, 125, 150, 150, 150, 125, 110, 100,
    // 90, 100, 100.
    const struct {
        const char* name;
        int keyCode;
        uint32 modifiers;
        cef_key_event_type_t type;
        bool handled;
        // The zoom after the row, not the change it makes. A row that is not handled repeats the
        // figure of the row before it.
        int percent;
    } cases[] = {
        { "ctrl+plus", 0xBB, EVENTFLAG_CONTROL_DOWN, KEYEVENT_RAWKEYDOWN, true, 110 },
        { "its release", 0xBB, EVENTFLAG_CONTROL_DOWN, KEYEVENT_KEYUP, false, 110 },
        { "ctrl+keypad plus", 0x6B, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_KEY_PAD, KEYEVENT_RAWKEYDOWN, true, 125 },
        { "ctrl+shift+plus", 0xBB, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN, KEYEVENT_RAWKEYDOWN, true, 150 },
        { "plus alone", 0xBB, 0, KEYEVENT_RAWKEYDOWN, false, 150 },
        { "ctrl+alt+plus", 0xBB, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN, KEYEVENT_RAWKEYDOWN, false, 150 },
        { "ctrl+minus", 0xBD, EVENTFLAG_CONTROL_DOWN, KEYEVENT_RAWKEYDOWN, true, 125 },
        { "ctrl+keypad minus", 0x6D, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_KEY_PAD, KEYEVENT_RAWKEYDOWN, true, 110 },
        { "ctrl+0", 0x30, EVENTFLAG_CONTROL_DOWN, KEYEVENT_RAWKEYDOWN, true, 100 },
        { "ctrl+minus from 100 %", 0xBD, EVENTFLAG_CONTROL_DOWN, KEYEVENT_RAWKEYDOWN, true, 90 },
        { "ctrl+keypad 0", 0x60, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_KEY_PAD, KEYEVENT_RAWKEYDOWN, true, 100 },
        { "ctrl+1", 0x31, EVENTFLAG_CONTROL_DOWN, KEYEVENT_RAWKEYDOWN, false, 100 },
    };
    for (const auto& c : cases) {
        CefKeyEvent event;
        event.windows_key_code = c.keyCode;
        event.modifiers = c.modifiers;
        event.type = c.type;
        EXPECT_EQ(keyboard->OnKeyEvent(browser.get(), event, nullptr), c.handled) << c.name;
        // The host holds a logarithmic level and the table holds percent, so the percent is
        // divided by 100 and converted first. For example 110 becomes the factor 1.1 and a level
        // of about 0.52.
        EXPECT_NEAR(browser->host->zoomLevel, HandlerGUI::levelOf(c.percent / 100.0), 0.0001) << c.name;
        // A new PageZoom reads the file again for each row. This proves that the step was written
        // at the key press itself and that an ignored key left the file as it was.
        EXPECT_EQ(PageZoom(PageZoom::defaultFilePath()).percent(), c.percent) << c.name;
    }
    // The steps end at 300 % and at 50 %.
    CefKeyEvent larger;
    larger.windows_key_code = 0xBB;
    larger.modifiers = EVENTFLAG_CONTROL_DOWN;
    larger.type = KEYEVENT_RAWKEYDOWN;
    // The page is at 100 % here. Twenty presses are more than the steps up to the top, so the last
    // ones arrive at 300 % already and must leave it there.
    for (int i = 0; i < 20; ++i)
        keyboard->OnKeyEvent(browser.get(), larger, nullptr);
    EXPECT_NEAR(browser->host->zoomLevel, HandlerGUI::levelOf(3.0), 0.0001);
    // No zoom key in this test may also have opened the developer tools.
    EXPECT_TRUE(browser->host->devTools.isEmpty());
}

// The kept zoom is read back as the step nearest to it; a file that holds
// no zoom, or one out of range, reads as 100 %.
TEST(PageZoom, AKeptZoomReadsAsItsNearestStep)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page-zoom"));
    // 130 is 5 away from 125 and 20 away from 150, so it reads as 125. 250 lies 50 from both 200
    // and 300 and goes to the lower one. 49 and 301 fall just outside the range and become 100;
    // they are not pulled to the nearest end. A trailing line break does no harm.
    const struct {
        const char* text;
        int percent;
    } cases[]
        = { { "200\n", 200 }, { "67", 67 }, { "130", 125 }, { "250", 200 }, { "49", 100 }, { "301", 100 }, { "big", 100 }, { "", 100 } };
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closing writes out the buffered text, which PageZoom needs because it is given only the
        // path.
        file.close();
        EXPECT_EQ(PageZoom(path).percent(), c.percent) << c.text;
    }
    // A file that does not exist, as on a first start, also reads as 100 %.
    EXPECT_EQ(PageZoom(folder.filePath(QStringLiteral("none"))).percent(), 100);
}

// The level is ln(scale) / ln(1.2): 1.44 is 1.2 squared and gives 2, while 1.5 gives 0.405465 /
// 0.182322 = 2.2239. Below 1.0 there is no level at all, which differs from the level 0 that
// exactly 1.0 yields. The last check compares without tolerance, so moving the calculation to
// double precision could break it.
TEST(HandlerGUI, TheZoomLevelIsOneStepPerFactorOnePointTwoAndNoneBelowScaleOne)
{
    const struct {
        double scale;
        bool zoomed;
        double level;
    } cases[] = {
        { 0.8, false, 0 },
        { 0.999, false, 0 },
        { 1.0, true, 0.0 },
        { 1.2, true, 1.0 },
        { 1.44, true, 2.0 },
        { 1.5, true, 2.2239 },
        { 2.0, true, 3.8018 },
        { 3.0, true, 6.0257 },
    };
    for (const auto& c : cases) {
        const std::optional<float> level = HandlerGUI::zoomLevelFor(c.scale);
        // Reading an empty optional is undefined, so a mismatch has to end the test before the
        // level is used.
        ASSERT_EQ(level.has_value(), c.zoomed) << c.scale;
        if (c.zoomed) {
            EXPECT_NEAR(*level, c.level, 0.0001) << c.scale;
        }
    }
    // Single precision, as the level travels.
    EXPECT_EQ(*HandlerGUI::zoomLevelFor(2.0), std::log(2.0f) / 0.1823216f);
}

TEST(HandlerGUI, ALevelReadBackWithinFiveHundredthsCountsAsTaken)
{
    const struct {
        double current;
        double requested;
        bool taken;
    } cases[] = {
        { 1.96, 2.0, true },
        { 2.04, 2.0, true },
        { 2.05, 2.0, true },
        { 1.94, 2.0, false },
        { 0.0, 3.8018, false },
        { 3.8018, 3.8018, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HandlerGUI::zoomTaken(c.current, c.requested), c.taken) << c.current << " for " << c.requested;
}
