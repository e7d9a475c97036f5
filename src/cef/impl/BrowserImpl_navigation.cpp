/*
 * Decides where the page may navigate and what becomes of the windows it asks for. A navigation is
 * first held against the start origin, and only one that passes is offered to the request handler,
 * which can still cancel it. A window request yields a PopupCatcher that carries the disposition,
 * and onPopup then offers the target address to the client's handlers. No browser window is opened
 * here: what no handler takes is refused and logged.
 */
#include "impl/BrowserImpl.h"

#include "impl/Context.h"
#include "impl/PageImpl.h"
#include "impl/ProcessState.h"
#include "impl/TextConversion.h"
#include "include/base/cef_logging.h"

namespace cefimpl {

namespace {

    // Chooses the transition type from the kind of navigation and the frame. A typed address is
    // TT_EXPLICIT in the main frame but TT_AUTO_SUBFRAME in a subframe; form, history and reload
    // navigations get the same value in both.
    TransitionType transitionOf(QWebEnginePage::NavigationType type, bool isMainFrame)
    {
        uint32 value = TT_LINK;
        switch (type) {
        case QWebEnginePage::NavigationTypeLinkClicked:
            value = isMainFrame ? TT_LINK : TT_MANUAL_SUBFRAME;
            break;
        case QWebEnginePage::NavigationTypeTyped:
            value = isMainFrame ? TT_EXPLICIT : TT_AUTO_SUBFRAME;
            break;
        case QWebEnginePage::NavigationTypeFormSubmitted:
            value = TT_FORM_SUBMIT;
            break;
        case QWebEnginePage::NavigationTypeBackForward:
            // The value joins a core type with a flag bit, which is why it is built as an integer
            // and cast at the end.
            value = TT_LINK | TT_FORWARD_BACK_FLAG;
            break;
        case QWebEnginePage::NavigationTypeReload:
            value = TT_RELOAD;
            break;
        case QWebEnginePage::NavigationTypeRedirect:
        case QWebEnginePage::NavigationTypeOther:
            value = isMainFrame ? (TT_LINK | TT_CLIENT_REDIRECT_FLAG) : TT_AUTO_SUBFRAME;
            break;
        }
        return static_cast<TransitionType>(value);
    }

} // namespace

bool BrowserImpl::onNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    // The engine may know a registered scheme under a name of its own, so the address is put in
    // its public form before it is compared, logged or shown to a handler.
    const QString target = ProcessState::instance().toPublicUrl(url);
    // Blank and srcdoc subframes pass before the origin test and without a call to the handler. In
    // the main frame the same addresses go on to that test.
    if (!isMainFrame && (target == QLatin1String("about:srcdoc") || target == QLatin1String("about:blank")))
        return true;
    // The empty case is tested by itself, because two empty origins would otherwise compare as
    // equal. Subframes are held to the start origin too.
    if (originOf(target).isEmpty() || originOf(target) != m_startOrigin) {
        LOG(INFO) << "Refused navigation away from the page to " << target.toStdString();
        return false;
    }
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(cefText(target));
    request->SetTransitionType(transitionOf(type, isMainFrame));
    // Only a link click counts as a user gesture; a submitted form is reported without one.
    const bool userGesture = type == QWebEnginePage::NavigationTypeLinkClicked;
    const bool isRedirect = type == QWebEnginePage::NavigationTypeRedirect;
    if (CefRefPtr<CefRequestHandler> handler = requestHandler())
        if (handler->OnBeforeBrowse(this, isMainFrame ? m_frame.get() : m_subframe.get(), request, userGesture, isRedirect))
            return false;
    return true;
}

QWebEnginePage* BrowserImpl::onCreateWindow(QWebEnginePage::WebWindowType type)
{
    WindowOpenDisposition disposition = WOD_NEW_POPUP;
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
        disposition = WOD_NEW_WINDOW;
        break;
    case QWebEnginePage::WebBrowserTab:
        disposition = WOD_NEW_FOREGROUND_TAB;
        break;
    case QWebEnginePage::WebBrowserBackgroundTab:
        disposition = WOD_NEW_BACKGROUND_TAB;
        break;
    case QWebEnginePage::WebDialog:
        disposition = WOD_NEW_POPUP;
        break;
    }
    // The engine passes only the window type at this point, not the address, so the disposition is
    // handed on for when the address is known.
    return new PopupCatcher(Context::get()->profile(), this, disposition);
}

void BrowserImpl::onPopup(const QUrl& url, WindowOpenDisposition disposition, bool userGesture)
{
    if (m_closed)
        return;
    const CefString target = cefText(ProcessState::instance().toPublicUrl(url));
    // Only tab requests go to OnOpenURLFromTab. If it declines, the request still reaches
    // OnBeforePopup below.
    if (disposition == WOD_NEW_FOREGROUND_TAB || disposition == WOD_NEW_BACKGROUND_TAB) {
        if (CefRefPtr<CefRequestHandler> handler = requestHandler())
            if (handler->OnOpenURLFromTab(this, m_frame.get(), target, disposition, userGesture))
                return;
    }
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = m_client->GetLifeSpanHandler()) {
        // OnBeforePopup may write to these, but the values are dropped afterwards. Its answer only
        // decides whether the refusal is logged.
        CefWindowInfo windowInfo;
        CefRefPtr<CefClient> client = m_client;
        CefBrowserSettings settings;
        CefRefPtr<CefDictionaryValue> extra;
        bool noJavascriptAccess = false;
        if (lifeSpan->OnBeforePopup(this, m_frame.get(), target, CefString(), disposition, userGesture, CefPopupFeatures(), windowInfo,
                client, settings, extra, &noJavascriptAccess))
            return;
    }
    LOG(INFO) << "Refused pop-up to " << target.ToString() << ": pop-up windows are not supported";
}

} // namespace cefimpl
