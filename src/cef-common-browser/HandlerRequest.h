#pragma once

#include "include/cef_request_handler.h"
#include "include/wrapper/cef_message_router.h"

// The page browser's request and resource-request handler: refuses link
// navigations without a user gesture and every new tab or window, hands
// every page-scheme request to a ResourceHandler, never lets the desktop
// open a URL, reloads the page when its renderer dies, and keeps the router
// told of navigations and renderer deaths.
class HandlerRequest : public CefRequestHandler, public CefResourceRequestHandler {
public:
    explicit HandlerRequest(CefRefPtr<CefMessageRouterBrowserSide> router);

    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool user_gesture,
        bool is_redirect) override;
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
        WindowOpenDisposition target_disposition, bool user_gesture) override;
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
        CefRefPtr<CefRequest> request, bool is_navigation, bool is_download, const CefString& request_initiator,
        bool& disable_default_handling) override;
    void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) override;
    void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

    ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        CefRefPtr<CefRequestCallback> callback) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request) override;
    void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        CefRefPtr<CefResponse> response, URLRequestStatus status, int64 received_content_length) override;
    void OnProtocolExecution(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool& allow_os_execution) override;

private:
    CefRefPtr<CefMessageRouterBrowserSide> m_router;
    IMPLEMENT_REFCOUNTING(HandlerRequest);
};
