/*
 * Declares the CEF app and handler that play the renderer's part in tests. The app creates its
 * handler at once and gives the same object to CEF and to the test, so the public counters show
 * what the callbacks recorded. They are plain members, readable only in the process where the
 * renderer code runs.
 */
#pragma once

#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"

#include <QStringList>

// The renderer side of the test program, as the helper's renderer handler
// works: the router's renderer side, "signal" into window.api.signal, and
// uncaught exceptions recorded.
class TestRendererHandler : public CefRenderProcessHandler {
public:
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
        CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stackTrace) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
        CefRefPtr<CefProcessMessage> message) override;

    int renderThreads = 0;
    QStringList uncaught;

private:
    // Null until OnRenderThreadCreated has run; the context callbacks use it without a check.
    CefRefPtr<CefMessageRouterRendererSide> m_router;
    IMPLEMENT_REFCOUNTING(TestRendererHandler);
};

class TestRendererApp : public CefApp {
public:
    TestRendererApp()
        : m_handler(new TestRendererHandler())
    {
    }
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return m_handler.get(); }
    // Borrowed pointer that adds no reference, so it is valid only as long as the app lives.
    TestRendererHandler* handler() const { return m_handler.get(); }

private:
    CefRefPtr<TestRendererHandler> m_handler;
    IMPLEMENT_REFCOUNTING(TestRendererApp);
};
