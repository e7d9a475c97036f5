/*
 * Decides what the page's browser may navigate to and where its resources come from. A page-scheme
 * request gets this object as its resource handler from GetResourceRequestHandler, and CEF then
 * calls the resource methods on it, ending in a new ResourceHandler. Other requests get null and
 * take the engine's default path. CEF calls the navigation methods on its UI thread and the
 * resource methods on its IO thread, so state added here would be shared between them.
 */
#include "HandlerRequest.h"

#include "ResourceHandler.h"
#include "foundation/LogText.h"

#include <QDebug>
#include <QString>

namespace {
QString text(const CefString& value) { return QString::fromStdString(value.ToString()); }

// Both lookups below use this one test, so a URL accepted by GetResourceRequestHandler is also
// accepted by GetResourceHandler.
bool isPageScheme(const QString& url) { return url.startsWith(QLatin1String("qrc")); }
} // namespace

HandlerRequest::HandlerRequest(CefRefPtr<CefMessageRouterBrowserSide> router)
    : m_router(router)
{
}

bool HandlerRequest::OnBeforeBrowse(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect)
{
    (void)is_redirect;
    const QString url = text(request->GetURL());
    // A link the user clicked carries a gesture and passes. The router is not told of a refused
    // navigation, because the present page stays and its open queries remain valid.
    if (request->GetTransitionType() == TT_LINK && !user_gesture) {
        qInfo().noquote() << "Cancelling navigation to" << hideUrlQuery(url);
        return true;
    }
    qInfo().noquote() << "OnBeforeBrowse url=" << hideUrlQuery(url);
    // Lets the router cancel queries still pending from the page being left.
    m_router->OnBeforeBrowse(browser, frame);
    return false;
}

bool HandlerRequest::OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
    WindowOpenDisposition target_disposition, bool user_gesture)
{
    (void)browser;
    (void)frame;
    (void)user_gesture;
    qInfo().noquote() << "OnOpenURLFromTab url=" << hideUrlQuery(text(target_url));
    // True cancels the request. Only the two dispositions that stay in an existing tab go on, for
    // example WOD_CURRENT_TAB; a new background tab is refused.
    return target_disposition != WOD_CURRENT_TAB && target_disposition != WOD_SINGLETON_TAB;
}

CefRefPtr<CefResourceRequestHandler> HandlerRequest::GetResourceRequestHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request, bool is_navigation, bool is_download, const CefString& request_initiator, bool& disable_default_handling)
{
    (void)browser;
    (void)frame;
    (void)is_navigation;
    (void)is_download;
    (void)request_initiator;
    const QString url = text(request->GetURL());
    if (!isPageScheme(url))
        return nullptr;
    qInfo() << "GetResourceRequestHandler url=" << hideUrlQuery(url);
    // With default handling off, a request for which GetResourceHandler gives no handler is
    // cancelled and does not go to the network.
    disable_default_handling = true;
    return this;
}

void HandlerRequest::OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path)
{
    (void)browser;
    qInfo().noquote() << "OnPluginCrashed path=" << text(plugin_path);
}

void HandlerRequest::OnRenderViewReady(CefRefPtr<CefBrowser> browser)
{
    (void)browser;
    qInfo() << "OnRenderViewReady";
}

void HandlerRequest::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status)
{
    // Comes before the reload, so the dead renderer's pending queries are cancelled before the new
    // page sends its own.
    m_router->OnRenderProcessTerminated(browser);
    // The status picks only the log line; the reload below follows in each case.
    switch (status) {
    case TS_ABNORMAL_TERMINATION:
        qCritical() << "OnRenderProcessTerminated ABNORMAL_TERMINATION";
        break;
    case TS_PROCESS_WAS_KILLED:
        qCritical() << "OnRenderProcessTerminated PROCESS_WAS_KILLED";
        break;
    case TS_PROCESS_CRASHED:
        qCritical() << "OnRenderProcessTerminated PROCESS_CRASHED";
        break;
    case TS_PROCESS_OOM:
        qCritical() << "OnRenderProcessTerminated PROCESS_OOM";
        break;
    }
    browser->Reload();
}

ReturnValue HandlerRequest::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, CefRefPtr<CefRequestCallback> callback)
{
    (void)browser;
    (void)frame;
    (void)callback;
    qInfo().noquote() << "OnBeforeResourceLoad url=" << hideUrlQuery(text(request->GetURL()));
    // The load goes on at once, so the callback, meant for a decision made later, is not needed.
    return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> HandlerRequest::GetResourceHandler(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request)
{
    (void)browser;
    (void)frame;
    const QString url = text(request->GetURL());
    if (!isPageScheme(url))
        return nullptr;
    qInfo() << "GetResourceHandler url=" << hideUrlQuery(url);
    // Each request gets its own handler, so parallel loads share no reading state through it.
    return new ResourceHandler();
}

void HandlerRequest::OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    CefRefPtr<CefResponse> response, URLRequestStatus status, int64 received_content_length)
{
    (void)browser;
    (void)frame;
    (void)response;
    (void)status;
    // QDebug writes its message when the object is destroyed, so keeping it in a variable joins
    // the parts into one log line.
    QDebug line = qInfo().noquote();
    line << "OnResourceLoadComplete url=" << text(request->GetURL()) << "length=";
    // Quoting is turned back on for the length alone: 1024 bytes appear as "1024" in quotes.
    line.quote() << QString::number(received_content_length);
}

void HandlerRequest::OnProtocolExecution(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool& allow_os_execution)
{
    (void)browser;
    (void)frame;
    (void)request;
    allow_os_execution = false;
}
