#pragma once

#include "include/cef_render_process_handler.h"
#include "include/wrapper/cef_message_router.h"

// The page's renderer side: gives each document the query functions through
// the router's renderer side, runs each "signal" message as a call of the
// page's window.api.signal, and logs uncaught script exceptions.
class HandlerRendererProcess : public CefRenderProcessHandler {
public:
    HandlerRendererProcess();
    ~HandlerRendererProcess() override;

    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
        CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stackTrace) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
        CefRefPtr<CefProcessMessage> message) override;

private:
    CefRefPtr<CefMessageRouterRendererSide> m_router;
    IMPLEMENT_REFCOUNTING(HandlerRendererProcess);
};
