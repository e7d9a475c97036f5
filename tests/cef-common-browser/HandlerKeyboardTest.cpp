#include "HandlerKeyboard.h"
#include "BrowserDoubles.h"
#include "HandlerGUI.h"

#include <gtest/gtest.h>

#include <cmath>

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
        ASSERT_EQ(browser->host->devTools.size(), c.handled ? 1 : 0) << c.name;
        if (!c.handled)
            continue;
        const DevToolsRequest& request = browser->host->devTools.first();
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
