#pragma once

#include "include/cef_browser.h"
#include "include/cef_callback.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"

// Per-request callbacks. The layer asks for them for requests of registered
// custom schemes only; other requests go to the engine untouched.
class CefResourceRequestHandler : public virtual CefBaseRefCounted {
public:
    virtual ReturnValue OnBeforeResourceLoad(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, CefRefPtr<CefRequestCallback> callback)
    {
        (void)browser, (void)frame, (void)request, (void)callback;
        return RV_CONTINUE;
    }
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request)
    {
        (void)browser, (void)frame, (void)request;
        return nullptr;
    }
    virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        CefRefPtr<CefResponse> response, URLRequestStatus status, int64 received_content_length)
    {
        (void)browser, (void)frame, (void)request, (void)response, (void)status, (void)received_content_length;
    }
    // Never called: the layer makes the engine refuse every URL of a scheme it
    // cannot handle, so nothing is ever handed to the desktop.
    virtual void OnProtocolExecution(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool& allow_os_execution)
    {
        (void)browser, (void)frame, (void)request, (void)allow_os_execution;
    }
};
