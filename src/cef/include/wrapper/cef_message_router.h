#pragma once

#include "include/cef_browser.h"
#include "include/cef_v8.h"

// Carries the page's queries: the page calls
//   window.cefQuery({request: text, persistent: bool, onSuccess(text), onFailure(code, text)}) -> id
//   window.cefQueryCancel(id)
// The renderer side sends each query to the browser side as a process
// message; the browser side offers it to its handlers in order and sends the
// handler's answers back.
struct CefMessageRouterConfig {
    CefString js_query_function { "cefQuery" };
    CefString js_cancel_function { "cefQueryCancel" };
};

class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
public:
    class Callback : public virtual CefBaseRefCounted {
    public:
        virtual void Success(const CefString& response) = 0;
        virtual void Failure(int error_code, const CefString& error_message) = 0;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        // True takes the query: answer it through callback, now or later.
        // When no handler takes a query, the page gets the canceled failure
        // (-1, "The query has been canceled").
        virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request,
            bool persistent, CefRefPtr<Callback> callback)
        {
            (void)browser, (void)frame, (void)query_id, (void)request, (void)persistent, (void)callback;
            return false;
        }
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id)
        {
            (void)browser, (void)frame, (void)query_id;
        }
    };

    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    virtual bool AddHandler(Handler* handler, bool first) = 0;
    // Cancels the handler's pending queries.
    virtual bool RemoveHandler(Handler* handler) = 0;
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    virtual bool OnProcessMessageReceived(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
        = 0;
};

class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
    // The page's query functions serve a document only between these two.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) = 0;
    virtual bool OnProcessMessageReceived(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
        = 0;
};
