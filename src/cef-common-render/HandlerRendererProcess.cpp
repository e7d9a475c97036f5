/*
 * Connects the page's script contexts to the query router and carries events into the page.
 * OnRenderThreadCreated makes the router, and the context callbacks and the message handler use it
 * without a null check, so it must run before them. A message named "signal" is handled here by
 * running script in its frame; the others go to the router.
 */
#include "HandlerRendererProcess.h"

#include "include/base/cef_logging.h"

#include <string>
#include <utility>

HandlerRendererProcess::HandlerRendererProcess() { LOG(INFO) << "HandlerRendererProcess created"; }

HandlerRendererProcess::~HandlerRendererProcess()
{
    LOG(INFO) << "HandlerRendererProcess disposed";
    m_router = nullptr;
}

void HandlerRendererProcess::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info)
{
    (void)extra_info;
    LOG(INFO) << "Started CEF-render process";
    // The browser side's router must be made with the same configuration, since the two find each
    // other's messages by the names in it.
    m_router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
}

void HandlerRendererProcess::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
{
    m_router->OnContextCreated(browser, frame, context);
}

void HandlerRendererProcess::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
{
    m_router->OnContextReleased(browser, frame, context);
}

void HandlerRendererProcess::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
    CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> stackTrace)
{
    (void)browser;
    (void)context;
    const int start = exception->GetStartPosition();
    const int end = exception->GetEndPosition();
    LOG(ERROR) << "OnUncaughtException: " << frame->GetURL().ToString();
    LOG(ERROR) << "OnUncaughtException: " << exception->GetMessage().ToString() << " " << exception->GetScriptResourceName().ToString()
               << " " << exception->GetLineNumber() << ":" << start << ":" << end;
    LOG(ERROR) << "OnUncaughtException: " << start << ":" << end;
    // The stack trace can be null; it then counts as zero frames and the loop is skipped.
    const int frames = stackTrace ? stackTrace->GetFrameCount() : 0;
    for (int i = 0; i < frames; ++i) {
        CefRefPtr<CefV8StackFrame> stackFrame = stackTrace->GetFrame(i);
        LOG(ERROR) << "OnUncaughtException: " << stackFrame->GetScriptNameOrSourceURL().ToString() << " "
                   << stackFrame->GetFunctionName().ToString() << " " << stackFrame->GetLineNumber() << ":" << stackFrame->GetColumn();
    }
}

bool HandlerRendererProcess::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
{
    // Script can only run in a frame, so the message is reported as not handled.
    if (!frame) {
        LOG(ERROR) << "Frame is not yet ready, do not process message";
        return false;
    }
    if (message->GetName() == CefString("signal")) {
        // The event's text is put into the call as it is, in the one copy
        // the call needs.
        static const std::u16string head = u"window.api.signal(";
        static const std::u16string tail = u");";
        // The text must be a valid JavaScript expression, as JSON is, because no quotes are added:
        // {"id":1} becomes window.api.signal({"id":1});
        const CefString payload = message->GetArgumentList()->GetString(0);
        std::u16string code;
        code.reserve(head.size() + payload.length() + tail.size());
        code.append(head).append(payload.c_str(), payload.length()).append(tail);
        frame->ExecuteJavaScript(CefString(std::move(code)), CefString(), 0);
        return true;
    }
    return m_router->OnProcessMessageReceived(browser, frame, source_process, message);
}
