#pragma once

#include "include/cef_keyboard_handler.h"

#include "HandlerGUI.h"

#include <optional>

// The page window's own keys: Ctrl+Plus, Ctrl+Minus and Ctrl+0 (on the
// main keys or the keypad) zoom the page; F12 (with any modifier, pressed
// or released) opens the developer tools, in snapshot builds only.
class HandlerKeyboard : public CefKeyboardHandler {
public:
    static constexpr int F12_KEY_CODE = 123;
    // The key codes of "+", "-" and "0", on the main keys and the keypad.
    static constexpr int PLUS_KEY_CODE = 0xBB;
    static constexpr int MINUS_KEY_CODE = 0xBD;
    static constexpr int ZERO_KEY_CODE = 0x30;
    static constexpr int KEYPAD_PLUS_KEY_CODE = 0x6B;
    static constexpr int KEYPAD_MINUS_KEY_CODE = 0x6D;
    static constexpr int KEYPAD_ZERO_KEY_CODE = 0x60;

    // The build's own kind; a test may give the other. Without a window
    // (gui) the zoom keys pass.
    explicit HandlerKeyboard(CefRefPtr<HandlerGUI> gui = nullptr);
    HandlerKeyboard(CefRefPtr<HandlerGUI> gui, bool snapshot);
    explicit HandlerKeyboard(bool snapshot);

    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event) override;

private:
    // The zoom step a key press asks for: +1, -1, 0 for the default, or none.
    static std::optional<int> zoomStep(const CefKeyEvent& event);

    CefRefPtr<HandlerGUI> m_gui;
    bool m_snapshot;
    IMPLEMENT_REFCOUNTING(HandlerKeyboard);
};

// Opens the developer tools of the browser in an 800 x 600 window of their own.
void showDevTools(CefRefPtr<CefBrowser> browser);
