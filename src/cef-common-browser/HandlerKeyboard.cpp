#include "HandlerKeyboard.h"

#include "BrowserSettingsSetup.h"
#include "DevToolsCefClient.h"
#include "foundation/Build.h"

HandlerKeyboard::HandlerKeyboard()
    : m_snapshot(Build::isSNAPSHOT)
{
}

HandlerKeyboard::HandlerKeyboard(bool snapshot)
    : m_snapshot(snapshot)
{
}

bool HandlerKeyboard::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event)
{
    (void)os_event;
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
