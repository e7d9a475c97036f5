/*
 * Routes page queries to registered handlers and carries the answers back.
 * OnProcessMessageReceived() turns a renderer message into a query in m_queries, which stays
 * there, once a handler takes it, until answer() or cancelWhere() ends it. The handler answers
 * through a callback that knows only the router and the query id, so a late answer finds nothing
 * and is dropped. Handler calls can re-enter the router, which is why the code works on copies,
 * holds a reference to itself and updates m_queries before calling out.
 */
#include "impl/MessageRouterBrowserSideImpl.h"

#include "impl/RouterMessages.h"

namespace cefimpl {

namespace {

    // Answers one query; every answer after the first of a non-persistent
    // query, and every answer after the query ended, is dropped.
    class CallbackImpl : public CefMessageRouterBrowserSide::Callback {
    public:
        CallbackImpl(MessageRouterBrowserSideImpl* router, int64 queryId)
            : m_router(router)
            , m_queryId(queryId)
        {
        }
        void detach() { m_router = nullptr; }
        void Success(const CefString& response) override
        {
            if (CefRefPtr<MessageRouterBrowserSideImpl> router = m_router)
                router->answer(m_queryId, true, response, 0);
        }
        void Failure(int error_code, const CefString& error_message) override
        {
            if (CefRefPtr<MessageRouterBrowserSideImpl> router = m_router)
                router->answer(m_queryId, false, error_message, error_code);
        }

    private:
        // Not counted: the pending query holds this callback, and a counted pointer back would
        // form a cycle.
        MessageRouterBrowserSideImpl* m_router;
        int64 m_queryId;
        IMPLEMENT_REFCOUNTING(CallbackImpl);
    };

} // namespace

MessageRouterBrowserSideImpl::MessageRouterBrowserSideImpl(const CefMessageRouterConfig& config)
    : m_config(config)
{
}

bool MessageRouterBrowserSideImpl::AddHandler(Handler* handler, bool first)
{
    // A handler is listed once; adding it again or passing null returns false and leaves the order
    // unchanged.
    if (!handler || m_handlers.contains(handler))
        return false;
    if (first)
        m_handlers.prepend(handler);
    else
        m_handlers.append(handler);
    return true;
}

bool MessageRouterBrowserSideImpl::RemoveHandler(Handler* handler)
{
    if (!m_handlers.removeOne(handler))
        return false;
    // The handler is already off the list, so a query arriving during these notifications is not
    // offered to it.
    cancelWhere([handler](const Query& q) { return q.handler == handler; }, true);
    return true;
}

void MessageRouterBrowserSideImpl::CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler)
{
    // A null browser or handler matches all, so two nulls cancel every pending query.
    cancelWhere(
        [browser, handler](const Query& q) { return (!browser || q.browser->IsSame(browser)) && (!handler || q.handler == handler); },
        true);
}

int MessageRouterBrowserSideImpl::GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler)
{
    int count = 0;
    for (const Query& q : m_queries)
        if ((!browser || q.browser->IsSame(browser)) && (!handler || q.handler == handler))
            ++count;
    return count;
}

void MessageRouterBrowserSideImpl::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    cancelWhere([browser](const Query& q) { return q.browser->IsSame(browser); }, false);
}

void MessageRouterBrowserSideImpl::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser)
{
    cancelWhere([browser](const Query& q) { return q.browser->IsSame(browser); }, false);
}

void MessageRouterBrowserSideImpl::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
{
    // A subframe navigation leaves the main document in place, so the browser's queries stay
    // pending.
    if (frame && frame->IsMain())
        cancelWhere([browser](const Query& q) { return q.browser->IsSame(browser); }, false);
}

bool MessageRouterBrowserSideImpl::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
{
    if (source_process != PID_RENDERER || !message || !browser)
        return false;
    const CefString name = message->GetName();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // Queries and answers share one message name; the kind in argument 0 tells them apart.
    if (name == queryMessageName(m_config) && args->GetString(0) == kQueryKind) {
        onQuery(browser, frame, args);
        return true;
    }
    if (name == cancelMessageName(m_config)) {
        onCancel(browser, args);
        return true;
    }
    return false;
}

void MessageRouterBrowserSideImpl::onQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefListValue> args)
{
    // A handler may release the router from inside OnQuery().
    CefRefPtr<MessageRouterBrowserSideImpl> self(this);
    const int64 queryId = m_nextQueryId++;
    Query query;
    query.browser = browser;
    query.frame = frame;
    query.contextId = QString::fromStdU16String(args->GetString(1).ToString16());
    query.requestId = args->GetInt(2);
    query.persistent = args->GetBool(4);
    const CefString request = args->GetString(3);
    CefRefPtr<CallbackImpl> callback = new CallbackImpl(this, queryId);
    query.callback = callback.get();

    // Handlers may add or remove handlers during OnQuery(): a copy keeps the loop valid, and the
    // check below skips those removed meanwhile.
    const QList<Handler*> handlers = m_handlers;
    for (Handler* handler : handlers) {
        if (!m_handlers.contains(handler))
            continue;
        query.handler = handler;
        // Stored before the call so that a handler can answer from inside OnQuery(). With id 7,
        // Success() there reaches answer(7), which must find the entry.
        m_queries.insert(queryId, query);
        if (handler->OnQuery(browser, frame, queryId, request, query.persistent, callback.get()))
            return;
        m_queries.remove(queryId);
    }
    // No handler took it. Detaching makes a callback that a handler kept do nothing, since the
    // page gets its one failure here.
    callback->detach();
    sendAnswer(query, false, CefString(kCanceledErrorMessage), kCanceledErrorCode, false);
}

void MessageRouterBrowserSideImpl::onCancel(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
{
    const QString contextId = QString::fromStdU16String(args->GetString(0).ToString16());
    const int requestId = args->GetInt(1);
    cancelWhere(
        [browser, contextId, requestId](const Query& q) {
            // kAllRequests ends every query of that document.
            return q.browser->IsSame(browser) && q.contextId == contextId && (requestId == kAllRequests || q.requestId == requestId);
        },
        false);
}

void MessageRouterBrowserSideImpl::answer(int64 queryId, bool success, const CefString& text, int code)
{
    auto it = m_queries.find(queryId);
    if (it == m_queries.end())
        return;
    // Copied because erase() below invalidates the iterator; the copy also keeps the callback
    // alive.
    const Query query = it.value();
    // Only a success on a persistent query keeps it open; a failure ends it either way.
    const bool keep = success && query.persistent;
    if (!keep) {
        m_queries.erase(it);
        static_cast<CallbackImpl*>(query.callback.get())->detach();
    }
    sendAnswer(query, success, text, code, keep);
}

void MessageRouterBrowserSideImpl::sendAnswer(const Query& query, bool success, const CefString& text, int code, bool keep)
{
    if (!query.frame || !query.frame->IsValid())
        return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessageName(m_config));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, kAnswerKind);
    args->SetString(1, CefString(query.contextId.toStdU16String()));
    args->SetInt(2, query.requestId);
    args->SetBool(3, success);
    args->SetString(4, text);
    args->SetInt(5, code);
    // Tells the renderer side whether to keep the request id for further answers.
    args->SetBool(6, keep);
    query.frame->SendProcessMessage(PID_RENDERER, message);
}

template <class Match> void MessageRouterBrowserSideImpl::cancelWhere(Match match, bool notifyPage)
{
    CefRefPtr<MessageRouterBrowserSideImpl> self(this);
    QList<std::pair<int64, Query>> ended;
    // Matches are taken out first, because OnQueryCanceled() may call back into the router and
    // change m_queries during iteration.
    for (auto it = m_queries.begin(); it != m_queries.end();) {
        if (match(it.value())) {
            ended.append({ it.key(), it.value() });
            it = m_queries.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& entry : ended) {
        const Query& query = entry.second;
        // Detached before the handler is told, so an answer from inside OnQueryCanceled() sends
        // nothing.
        static_cast<CallbackImpl*>(query.callback.get())->detach();
        if (query.handler)
            query.handler->OnQueryCanceled(query.browser, query.frame, entry.first);
        if (notifyPage)
            sendAnswer(query, false, CefString(kCanceledErrorMessage), kCanceledErrorCode, false);
    }
}

} // namespace cefimpl

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config)
{
    return new cefimpl::MessageRouterBrowserSideImpl(config);
}
