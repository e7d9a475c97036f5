/*
 * Connects a page's script contexts to the message router and turns "signal" messages from the
 * browser process into script calls. The router is made when the render thread starts, and the
 * context and message callbacks after that rely on it.
 */
#include "TestRenderer.h"

void TestRendererHandler::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info)
{
    (void)extra_info;
    ++renderThreads;
    // Default configuration: the browser side needs the same one, or the query function names and
    // messages of the two sides do not match.
    m_router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void TestRendererHandler::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
{
    m_router->OnContextCreated(browser, frame, context);
}

void TestRendererHandler::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
{
    m_router->OnContextReleased(browser, frame, context);
}

void TestRendererHandler::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
    CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stackTrace)
{
    (void)browser;
    (void)frame;
    (void)context;
    (void)stackTrace;
    uncaught << QString::fromStdString(exception->GetMessage().ToString());
}

bool TestRendererHandler::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
{
    if (!frame)
        return false;
    if (message->GetName() == CefString("signal")) {
        const std::string payload = message->GetArgumentList()->GetString(0).ToString();
        // The payload goes in unquoted and so has to be a script expression: {"a":1} becomes
        // window.api.signal({"a":1}); and arrives as an object, not as text.
        frame->ExecuteJavaScript(CefString("window.api.signal(" + payload + ");"), CefString(), 0);
        return true;
    }
    return m_router->OnProcessMessageReceived(browser, frame, source_process, message);
}

void TestRendererApp::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar)
{
    registrar->AddCustomScheme(CefString("qrc"), CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE | CEF_SCHEME_OPTION_FETCH_ENABLED);
}
