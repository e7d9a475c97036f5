/*
 * Follows the page's browser from creation to close. OnAfterCreated builds the query handler,
 * whose constructor also sets up the window, and registers it with the router; OnBeforeClose
 * undoes this and records the close. isShutdown needs both that record and the window's own closed
 * flag, so the two may arrive in either order.
 */
#include "HandlerLifeSpan.h"

#include "foundation/LogText.h"

#include <QDebug>

HandlerLifeSpan::HandlerLifeSpan(CefRefPtr<CefMessageRouterBrowserSide> router, CefRefPtr<HandlerGUI> gui, SelfApi* selfApi)
    : m_router(router)
    , m_gui(gui)
    , m_selfApi(selfApi)
{
}

HandlerLifeSpan::~HandlerLifeSpan()
{
    m_gui = nullptr;
    m_queryHandler = nullptr;
    m_router = nullptr;
}

bool HandlerLifeSpan::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
    const CefString& target_frame_name, WindowOpenDisposition target_disposition, bool user_gesture, const CefPopupFeatures& popupFeatures,
    CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client, CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info,
    bool* no_javascript_access)
{
    (void)browser, (void)frame, (void)target_frame_name, (void)target_disposition, (void)user_gesture;
    (void)popupFeatures, (void)windowInfo, (void)client, (void)settings, (void)extra_info, (void)no_javascript_access;
    qInfo().noquote() << "Denied to create a pop-up: url=" << hideUrlQuery(QString::fromStdString(target_url.ToString()));
    // True cancels the pop-up, so the output parameters need no values.
    return true;
}

void HandlerLifeSpan::OnAfterCreated(CefRefPtr<CefBrowser> browser)
{
    qInfo() << "On Browser created: id=" << browser->GetIdentifier();
    m_queryHandler = new HandlerNativeWindow(browser, m_gui, m_selfApi);
    // The router keeps a plain pointer, so m_queryHandler must hold the object until
    // RemoveHandler. The true puts it ahead of handlers already registered.
    m_router->AddHandler(m_queryHandler.get(), true);
}

bool HandlerLifeSpan::DoClose(CefRefPtr<CefBrowser> browser)
{
    browser->GetHost()->CloseBrowser(true);
    return false;
}

void HandlerLifeSpan::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    qInfo() << "On Before Close id=" << browser->GetIdentifier();
    // Taken off while the handler is still alive; releasing m_queryHandler first could leave the
    // router with a dangling pointer.
    if (m_queryHandler)
        m_router->RemoveHandler(m_queryHandler.get());
    m_router->OnBeforeClose(browser);
    m_queryHandler = nullptr;
    qDebug() << "Quitting application";
    m_closed = true;
}

bool HandlerLifeSpan::isShutdown() const { return m_closed && m_gui->isClosed(); }
