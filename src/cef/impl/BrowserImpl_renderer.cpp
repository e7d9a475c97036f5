/*
 * Plays the renderer side for the page: script contexts, page queries and the messages between the
 * two sides. A new context id releases the former context before the next is announced, and the
 * router attached under that id carries the page's queries. Answers return through the bridge with
 * the same id, and an id that is no longer current is ignored. Process messages are queued to the
 * page's thread, never handled inside the posting call.
 */
#include "impl/BrowserImpl.h"

#include "impl/BridgeObject.h"
#include "impl/Context.h"
#include "impl/MessageRouterRendererSideImpl.h"
#include "impl/PageImpl.h"
#include "impl/ProcessState.h"
#include "impl/V8Impl.h"
#include "include/base/cef_logging.h"

#include <QDebug>

namespace cefimpl {

void BrowserImpl::onConsoleMessage(
    QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source)
{
    // The page writes information to its console only when asked to (its
    // paints, for the benches): it goes to the program's log.
    if (level == QWebEnginePage::InfoMessageLevel) {
        qInfo().noquote() << message;
        return;
    }
    Context* context = Context::get();
    // An uncaught exception is recognised by the start of its console text. It is reported only if
    // the settings ask for stack frames and a script context exists to report it against.
    if (level != QWebEnginePage::ErrorMessageLevel || !message.startsWith(QLatin1String("Uncaught"))
        || context->settings().uncaught_exception_stack_size <= 0 || !m_context)
        return;
    if (CefRefPtr<CefRenderProcessHandler> renderer = context->renderProcessHandler())
        renderer->OnUncaughtException(this, m_frame.get(), m_context,
            new V8ExceptionImpl(message, ProcessState::instance().toPublicUrl(QUrl(source)), line), new V8EmptyStackTrace());
}

void BrowserImpl::onContextCreated(const QString& contextId)
{
    if (m_closed || contextId.isEmpty())
        return;
    Context* context = Context::get();
    CefRefPtr<CefRenderProcessHandler> renderer = context->renderProcessHandler();
    // Runs once for each render process, as termination resets the flag. The render thread
    // callbacks come first, so the handler has seen the thread start before it hears of this
    // browser.
    if (!m_rendererReady) {
        m_rendererReady = true;
        context->ensureRenderThread();
        if (renderer)
            renderer->OnBrowserCreated(this, m_extraInfo);
        if (CefRefPtr<CefRequestHandler> handler = requestHandler())
            handler->OnRenderViewReady(this);
    }
    // Must come before the new id is stored, because it clears m_contextId. It also makes the
    // handler see the old context released before the new one is created.
    releaseContext();
    m_contextId = contextId;
    m_context = new V8ContextImpl(this, m_frame.get(), contextId);
    if (renderer)
        renderer->OnContextCreated(this, m_frame.get(), m_context);
}

// Retires the current context, if there is one. The members are cleared and the context
// invalidated before the handler is told, so a call back into the browser from OnContextReleased
// finds no current context; the local reference keeps the old one alive until then.
void BrowserImpl::releaseContext()
{
    if (!m_context)
        return;
    CefRefPtr<CefV8Context> old = m_context;
    m_context = nullptr;
    m_contextId.clear();
    static_cast<V8ContextImpl*>(old.get())->invalidate();
    if (CefRefPtr<CefRenderProcessHandler> renderer = Context::get()->renderProcessHandler())
        renderer->OnContextReleased(this, m_frame.get(), old);
}

void BrowserImpl::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status)
{
    if (m_closed)
        return;
    // Reset first, so that the next context goes through the full announcement again, render
    // thread included.
    m_rendererReady = false;
    Context::get()->renderThreadEnded();
    releaseContext();
    // Stays in place for any status other than a crash or a kill.
    TerminationStatus cefStatus = TS_ABNORMAL_TERMINATION;
    if (status == QWebEnginePage::CrashedTerminationStatus)
        cefStatus = TS_PROCESS_CRASHED;
    else if (status == QWebEnginePage::KilledTerminationStatus)
        cefStatus = TS_PROCESS_WAS_KILLED;
    if (CefRefPtr<CefRequestHandler> handler = requestHandler())
        handler->OnRenderProcessTerminated(this, cefStatus);
}

void BrowserImpl::onPageQuery(const QString& contextId, int requestId, const QString& request, bool persistent)
{
    if (m_closed || contextId != m_contextId)
        return;
    // The id alone does not show where the page is now, so its address is checked as well. A
    // refusal is answered with code -1, so that the page gets a failure instead of waiting.
    if (originOf(publicUrl()) != m_startOrigin) {
        LOG(WARNING) << "Refused a query from " << publicUrl().toStdString();
        deliverAnswer(contextId, requestId, false, QStringLiteral("The query has been canceled"), -1);
        return;
    }
    CefRefPtr<MessageRouterRendererSideImpl> router = m_rendererRouters.value(contextId);
    if (!router) {
        deliverAnswer(contextId, requestId, false, QStringLiteral("The query has been canceled"), -1);
        return;
    }
    router->sendQuery(this, contextId, requestId, request, persistent);
}

void BrowserImpl::onPageCancel(const QString& contextId, int requestId)
{
    if (m_closed || contextId != m_contextId)
        return;
    // A cancel without a router needs no reply, unlike a query, so it is simply dropped.
    if (CefRefPtr<MessageRouterRendererSideImpl> router = m_rendererRouters.value(contextId))
        router->sendCancel(this, contextId, requestId);
}

void BrowserImpl::deliverAnswer(const QString& contextId, int requestId, bool success, const QString& text, int code)
{
    // The document may have changed while the query was being worked on; its answer then has no
    // receiver and is discarded.
    if (m_closed || contextId != m_contextId || !m_bridge)
        return;
    emit m_bridge->answer(contextId, requestId, success, text, code);
}

void BrowserImpl::attachRendererRouter(const QString& contextId, MessageRouterRendererSideImpl* router)
{
    if (!m_closed)
        m_rendererRouters.insert(contextId, router);
}

void BrowserImpl::detachRendererRouter(const QString& contextId, MessageRouterRendererSideImpl* router)
{
    // Removes the entry only if it still holds this router, so a late detach cannot remove another
    // one attached since under the same id.
    if (m_rendererRouters.value(contextId).get() == router)
        m_rendererRouters.remove(contextId);
}

void BrowserImpl::deliverLater(const std::function<void(BrowserImpl*)>& deliver)
{
    if (m_closed || !m_page)
        return;
    // The queued call owns a reference, so the browser outlives the wait even if it closes; the
    // second test of m_closed then skips the delivery.
    CefRefPtr<BrowserImpl> self(this);
    QMetaObject::invokeMethod(
        m_page,
        [self, deliver] {
            if (!self->m_closed)
                deliver(self.get());
        },
        Qt::QueuedConnection);
}

void BrowserImpl::postToClient(CefRefPtr<CefProcessMessage> message)
{
    // PID_RENDERER names the sender: the client sees the message as coming from the renderer side.
    // postToRenderer passes PID_BROWSER for the other direction.
    deliverLater(
        [message](BrowserImpl* self) { self->m_client->OnProcessMessageReceived(self, self->m_frame.get(), PID_RENDERER, message); });
}

void BrowserImpl::postToRenderer(CefRefPtr<CefProcessMessage> message)
{
    deliverLater([message](BrowserImpl* self) {
        // The handler is looked up on delivery, not when the message is posted; without one the
        // message is dropped.
        if (CefRefPtr<CefRenderProcessHandler> renderer = Context::get()->renderProcessHandler())
            renderer->OnProcessMessageReceived(self, self->m_frame.get(), PID_BROWSER, message);
    });
}

} // namespace cefimpl
