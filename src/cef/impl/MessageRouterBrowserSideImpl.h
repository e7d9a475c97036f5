#pragma once

#include "include/wrapper/cef_message_router.h"

#include <QList>
#include <QMap>
#include <QString>

namespace cefimpl {

// The browser side of the query router: offers each query to the handlers
// in order, keeps it pending with the handler that took it and sends the
// handler's answers to the page.
class MessageRouterBrowserSideImpl : public CefMessageRouterBrowserSide {
public:
    explicit MessageRouterBrowserSideImpl(const CefMessageRouterConfig& config);

    bool AddHandler(Handler* handler, bool first) override;
    bool RemoveHandler(Handler* handler) override;
    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override;
    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
        CefRefPtr<CefProcessMessage> message) override;

    // From a query's callback.
    void answer(int64 queryId, bool success, const CefString& text, int code);

private:
    struct Query {
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
        QString contextId;
        int requestId = 0;
        bool persistent = false;
        Handler* handler = nullptr;
        CefRefPtr<Callback> callback;
    };
    void onQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefListValue> args);
    void onCancel(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args);
    void sendAnswer(const Query& query, bool success, const CefString& text, int code, bool keep);
    // Ends the matching queries, tells their handlers, and tells the page
    // when notifyPage is set.
    template <class Match> void cancelWhere(Match match, bool notifyPage);

    CefMessageRouterConfig m_config;
    QList<Handler*> m_handlers;
    QMap<int64, Query> m_queries;
    int64 m_nextQueryId = 1;
    IMPLEMENT_REFCOUNTING(MessageRouterBrowserSideImpl);
};

} // namespace cefimpl
