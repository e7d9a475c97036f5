#pragma once

#include "include/cef_life_span_handler.h"
#include "include/wrapper/cef_message_router.h"

#include "HandlerGUI.h"
#include "HandlerNativeWindow.h"

class SelfApi;

// The page browser's life span: refuses every pop-up, attaches the query
// handler to the router once the browser exists and takes it off when the
// browser closes, and tells the shell when the browser has shut down.
class HandlerLifeSpan : public CefLifeSpanHandler {
public:
    HandlerLifeSpan(CefRefPtr<CefMessageRouterBrowserSide> router, CefRefPtr<HandlerGUI> gui, SelfApi* selfApi);
    ~HandlerLifeSpan() override;

    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
        const CefString& target_frame_name, WindowOpenDisposition target_disposition, bool user_gesture,
        const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
        CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // The browser has closed and its window is gone.
    bool isShutdown() const;

private:
    CefRefPtr<CefMessageRouterBrowserSide> m_router;
    CefRefPtr<HandlerGUI> m_gui;
    CefRefPtr<HandlerNativeWindow> m_queryHandler;
    SelfApi* m_selfApi;
    bool m_closed = false;
    IMPLEMENT_REFCOUNTING(HandlerLifeSpan);
};
