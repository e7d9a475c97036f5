#pragma once

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"

class CefBrowserViewDelegate : public virtual CefBaseRefCounted { };

// A view that shows one browser. The browser is created when the view is
// added to a window; its life-span handler's OnAfterCreated follows in the
// next turn of the event loop, before the first document loads.
class CefBrowserView : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
        const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<CefRequestContext> request_context,
        CefRefPtr<CefBrowserViewDelegate> delegate);

    // Null until the view has been added to a window.
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual void RequestFocus() = 0;
};
