/*
 * Tracks the queries that page documents have open and exchanges router messages with the browser
 * side. sendQuery() records a request id under its context id and sends it off; the answer comes
 * back through OnProcessMessageReceived(), which checks that record and passes the result to the
 * browser object for delivery. OnContextCreated() attaches the router to a document's context, and
 * OnContextReleased() cancels what is still open there before detaching it. m_pending is the
 * shared state: an answer whose id is no longer in it goes nowhere.
 */
#include "impl/MessageRouterRendererSideImpl.h"

#include "impl/BrowserImpl.h"
#include "impl/FrameImpl.h"
#include "impl/RouterMessages.h"
#include "impl/V8Impl.h"

namespace cefimpl {

CefRefPtr<CefMessageRouterRendererSide> createRendererSide(const CefMessageRouterConfig& config)
{
    return new MessageRouterRendererSideImpl(config);
}

MessageRouterRendererSideImpl::MessageRouterRendererSideImpl(const CefMessageRouterConfig& config)
    : m_config(config)
{
}

void MessageRouterRendererSideImpl::sendQuery(
    BrowserImpl* browser, const QString& contextId, int requestId, const QString& request, bool persistent)
{
    // Recorded before sending, since an answer to an id not listed here is dropped.
    m_pending[contextId].insert(requestId);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessageName(m_config));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, kQueryKind);
    args->SetString(1, CefString(contextId.toStdU16String()));
    args->SetInt(2, requestId);
    args->SetString(3, CefString(request.toStdU16String()));
    args->SetBool(4, persistent);
    browser->frame()->SendProcessMessage(PID_BROWSER, message);
}

void MessageRouterRendererSideImpl::sendCancel(BrowserImpl* browser, const QString& contextId, int requestId)
{
    auto it = m_pending.find(contextId);
    // remove() returns false for an id that is not pending, so with 3 and 5 open, cancelling 3
    // twice sends one message.
    if (it == m_pending.end() || (requestId != kAllRequests && !it->remove(requestId)))
        return;
    // Single cancels leave the set in place even when it becomes empty; only this form drops the
    // context's entry.
    if (requestId == kAllRequests)
        m_pending.erase(it);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(cancelMessageName(m_config));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, CefString(contextId.toStdU16String()));
    args->SetInt(1, requestId);
    browser->frame()->SendProcessMessage(PID_BROWSER, message);
}

int MessageRouterRendererSideImpl::GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context)
{
    (void)browser;
    // With a null context the cast yields null and the count covers every context.
    if (auto* v8 = dynamic_cast<V8ContextImpl*>(context.get()))
        return m_pending.value(v8->id()).size();
    int count = 0;
    for (const auto& ids : m_pending)
        count += ids.size();
    return count;
}

void MessageRouterRendererSideImpl::OnContextCreated(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
{
    (void)frame;
    auto* impl = dynamic_cast<BrowserImpl*>(browser.get());
    auto* v8 = dynamic_cast<V8ContextImpl*>(context.get());
    if (impl && v8)
        impl->attachRendererRouter(v8->id(), this);
}

void MessageRouterRendererSideImpl::OnContextReleased(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context)
{
    (void)frame;
    auto* impl = dynamic_cast<BrowserImpl*>(browser.get());
    auto* v8 = dynamic_cast<V8ContextImpl*>(context.get());
    if (!impl || !v8)
        return;
    // The document is gone: its queries end on the browser side too.
    if (m_pending.contains(v8->id()))
        sendCancel(impl, v8->id(), kAllRequests);
    impl->detachRendererRouter(v8->id(), this);
}

bool MessageRouterRendererSideImpl::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
{
    (void)frame;
    if (source_process != PID_BROWSER || !message || message->GetName() != queryMessageName(m_config))
        return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (args->GetString(0) != kAnswerKind)
        return false;
    const QString contextId = QString::fromStdU16String(args->GetString(1).ToString16());
    const int requestId = args->GetInt(2);
    const bool success = args->GetBool(3);
    const bool keep = args->GetBool(6);
    auto it = m_pending.find(contextId);
    // An answer can cross with a cancel on its way. It is still a router message, so it is
    // consumed with true but not delivered.
    if (it == m_pending.end() || !it->contains(requestId))
        return true;
    // A kept id belongs to a persistent query and can be answered again.
    if (!keep)
        it->remove(requestId);
    if (auto* impl = dynamic_cast<BrowserImpl*>(browser.get()))
        impl->deliverAnswer(contextId, requestId, success, QString::fromStdU16String(args->GetString(4).ToString16()), args->GetInt(5));
    return true;
}

} // namespace cefimpl

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config)
{
    return cefimpl::createRendererSide(config);
}
