#pragma once

#include "include/wrapper/cef_message_router.h"

#include "HandlerGUI.h"

class SelfApi;

// The page's query handler: "apiReady" marks the page ready (and is never
// answered), "selectDirectoryDialog" opens the folder chooser, every other
// request object goes to the page API.
class HandlerNativeWindow : public CefMessageRouterBrowserSide::Handler, public virtual CefBaseRefCounted {
public:
    HandlerNativeWindow(CefRefPtr<CefBrowser> browser, CefRefPtr<HandlerGUI> gui, SelfApi* selfApi);

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request, bool persistent,
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;

private:
    CefRefPtr<HandlerGUI> m_gui;
    SelfApi* m_selfApi;
    // The first answer marks in the log the moment the page is up and talking.
    bool m_answeredOnce = false;
    IMPLEMENT_REFCOUNTING(HandlerNativeWindow);
};
