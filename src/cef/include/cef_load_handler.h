/*
 * Declares callbacks for the progress of a page load: state changes, start, end and failure. The
 * default bodies do nothing, so a handler may override any subset. CefClient and
 * CefRenderProcessHandler both offer one through GetLoadHandler, which answers null by default.
 */
#pragma once

#include "include/cef_browser.h"

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack, bool canGoForward)
    {
        (void)browser, (void)isLoading, (void)canGoBack, (void)canGoForward;
    }
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type)
    {
        (void)browser, (void)frame, (void)transition_type;
    }
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode)
    {
        (void)browser, (void)frame, (void)httpStatusCode;
    }
    /* Both strings are references, so a handler that needs them after the call should keep copies. */
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode, const CefString& errorText,
        const CefString& failedUrl)
    {
        (void)browser, (void)frame, (void)errorCode, (void)errorText, (void)failedUrl;
    }
};
