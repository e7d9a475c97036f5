#pragma once

#include "include/cef_browser.h"

// Keys the page did not consume reach OnKeyEvent, press and release each
// (type KEYEVENT_RAWKEYDOWN and KEYEVENT_KEYUP). OnPreKeyEvent is never
// called: the engine gives the program no look at keys before the page.
class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event, bool* is_keyboard_shortcut)
    {
        (void)browser, (void)event, (void)os_event, (void)is_keyboard_shortcut;
        return false;
    }
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event)
    {
        (void)browser, (void)event, (void)os_event;
        return false;
    }
};
