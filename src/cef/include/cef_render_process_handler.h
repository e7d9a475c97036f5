#pragma once

#include "include/cef_load_handler.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

// The renderer side of every page. No program code runs inside the engine's
// renderer processes, so the layer calls this handler in the main program,
// on the main thread, for each page as if it lived in that page's renderer:
// OnRenderThreadCreated when a renderer starts for the page (again after a
// renderer died), OnContextCreated and OnContextReleased per document,
// OnUncaughtException for uncaught script errors, and OnProcessMessageReceived
// for messages the browser side sent with PID_RENDERER.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual void OnWebKitInitialized() { }
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info)
    {
        (void)browser, (void)extra_info;
    }
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
    {
        (void)browser, (void)frame, (void)context;
    }
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
    {
        (void)browser, (void)frame, (void)context;
    }
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
        CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stackTrace)
    {
        (void)browser, (void)frame, (void)context, (void)exception, (void)stackTrace;
    }
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node)
    {
        (void)browser, (void)frame, (void)node;
    }
    virtual bool OnProcessMessageReceived(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
    {
        (void)browser, (void)frame, (void)source_process, (void)message;
        return false;
    }
};
