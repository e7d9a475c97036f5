#pragma once

#include "include/cef_resource_request_handler.h"

// Navigation and renderer events of a page browser. Navigations away from the
// origin of the page's start URL are refused by the layer before they get
// here (only logged).
class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // Link clicks arrive as TT_LINK with a user gesture; script navigations
    // and redirects as TT_LINK | TT_CLIENT_REDIRECT_FLAG without one.
    virtual bool OnBeforeBrowse(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect)
    {
        (void)browser, (void)frame, (void)request, (void)user_gesture, (void)is_redirect;
        return false;
    }
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
        WindowOpenDisposition target_disposition, bool user_gesture)
    {
        (void)browser, (void)frame, (void)target_url, (void)target_disposition, (void)user_gesture;
        return false;
    }
    virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
        CefRefPtr<CefRequest> request, bool is_navigation, bool is_download, const CefString& request_initiator,
        bool& disable_default_handling)
    {
        (void)browser, (void)frame, (void)request, (void)is_navigation, (void)is_download;
        (void)request_initiator, (void)disable_default_handling;
        return nullptr;
    }
    // Never called: plug-ins are off in this engine.
    virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) { (void)browser, (void)plugin_path; }
    // Called when a renderer has started for the page.
    virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) { (void)browser, (void)status; }
};
