#pragma once

#include "include/cef_keyboard_handler.h"

// The page's one shortcut: F12 (with any modifier, pressed or released)
// opens the developer tools, in snapshot builds only.
class HandlerKeyboard : public CefKeyboardHandler {
public:
    static constexpr int F12_KEY_CODE = 123;

    // The build's own kind; a test may give the other.
    HandlerKeyboard();
    explicit HandlerKeyboard(bool snapshot);

    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event) override;

private:
    bool m_snapshot;
    IMPLEMENT_REFCOUNTING(HandlerKeyboard);
};

// Opens the developer tools of the browser in an 800 x 600 window of their own.
void showDevTools(CefRefPtr<CefBrowser> browser);
