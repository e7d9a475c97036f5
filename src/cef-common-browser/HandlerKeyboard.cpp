/*
 * Sorts the page window's key events into zoom steps, the developer tools key and the rest. The
 * zoom keys are tried first and go to HandlerGUI::stepPageZoom; F12 counts only with the snapshot
 * flag. Returning true tells the engine the key is used up, false lets it pass on.
 */
#include "HandlerKeyboard.h"

#include "BrowserSettingsSetup.h"
#include "DevToolsCefClient.h"
#include "foundation/Build.h"

HandlerKeyboard::HandlerKeyboard(CefRefPtr<HandlerGUI> gui)
    : HandlerKeyboard(gui, Build::isSNAPSHOT)
{
}

HandlerKeyboard::HandlerKeyboard(CefRefPtr<HandlerGUI> gui, bool snapshot)
    : m_gui(gui)
    , m_snapshot(snapshot)
{
}

HandlerKeyboard::HandlerKeyboard(bool snapshot)
    : HandlerKeyboard(nullptr, snapshot)
{
}

// Key releases give none, so a press and its release make one step. Ctrl together with Alt gives
// none as well.
std::optional<int> HandlerKeyboard::zoomStep(const CefKeyEvent& event)
{
    const bool press = event.type == KEYEVENT_RAWKEYDOWN || event.type == KEYEVENT_KEYDOWN;
    if (!press || !(event.modifiers & EVENTFLAG_CONTROL_DOWN) || (event.modifiers & EVENTFLAG_ALT_DOWN))
        return std::nullopt;
    switch (event.windows_key_code) {
    case PLUS_KEY_CODE:
    case KEYPAD_PLUS_KEY_CODE:
        return 1;
    case MINUS_KEY_CODE:
    case KEYPAD_MINUS_KEY_CODE:
        return -1;
    case ZERO_KEY_CODE:
    case KEYPAD_ZERO_KEY_CODE:
        return 0;
    default:
        return std::nullopt;
    }
}

bool HandlerKeyboard::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event)
{
    (void)os_event;
    // Tests has_value and not the number, because Ctrl+0 yields a step of 0, which is a real
    // request.
    if (const std::optional<int> step = zoomStep(event); step.has_value() && m_gui) {
        m_gui->stepPageZoom(browser, *step);
        return true;
    }
    if (event.windows_key_code != F12_KEY_CODE || !m_snapshot)
        return false;
    showDevTools(browser);
    return true;
}

void showDevTools(CefRefPtr<CefBrowser> browser)
{
    CefWindowInfo windowInfo;
    windowInfo.x = 0;
    windowInfo.y = 0;
    windowInfo.width = 800;
    windowInfo.height = 600;
    CefBrowserSettings settings;
    BrowserSettingsSetup::setupDevTools(settings);
    browser->GetHost()->ShowDevTools(windowInfo, new DevToolsCefClient(), settings, CefPoint(0, 0));
}
