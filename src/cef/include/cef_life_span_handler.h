/*
 * Declares the callbacks that follow a page browser from a pop-up request through its creation to
 * its closing. Every body only discards its parameters, so a handler overrides just the events it
 * needs.
 */
#pragma once

#include "include/cef_browser.h"
#include "include/cef_values.h"

// Declared only: cef_client.h includes this header, so including it here would form a cycle.
class CefClient;

// Life span of a page browser. Pop-ups are never created by this layer: a
// pop-up that OnBeforePopup allows is still refused and logged.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // windowInfo, client, settings and extra_info are non-const references, so whatever an
    // override writes to them lands in the caller's objects.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
        const CefString& target_frame_name, WindowOpenDisposition target_disposition, bool user_gesture,
        const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
        CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access)
    {
        (void)browser, (void)frame, (void)target_url, (void)target_frame_name, (void)target_disposition;
        (void)user_gesture, (void)popupFeatures, (void)windowInfo, (void)client, (void)settings, (void)extra_info;
        (void)no_javascript_access;
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual bool DoClose(CefRefPtr<CefBrowser> browser)
    {
        (void)browser;
        return false;
    }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) { (void)browser; }
};
