/*
 * Gives CEF the handlers of one browser, all but the dialog handler built once in the constructor
 * and kept for the client's life. The router and window passed in are shared with the handlers
 * that need them, so they work on the same queries and the same window as this client.
 */
#include "HandlerClient.h"

HandlerClient::HandlerClient(CefRefPtr<CefMessageRouterBrowserSide> router, CefRefPtr<HandlerGUI> gui, SelfApi* api)
    : m_router(router)
    , m_gui(gui)
    , m_lifeSpanHandler(new HandlerLifeSpan(router, gui, api))
    , m_loadHandler(new HandlerLoad())
    , m_requestHandler(new HandlerRequest(router))
    , m_contextMenuHandler(new HandlerContextMenu())
    , m_keyboardHandler(new HandlerKeyboard(gui))
{
}

HandlerClient::~HandlerClient()
{
    m_router = nullptr;
    m_gui = nullptr;
    m_lifeSpanHandler = nullptr;
    m_loadHandler = nullptr;
    m_requestHandler = nullptr;
    m_contextMenuHandler = nullptr;
    m_keyboardHandler = nullptr;
}

CefRefPtr<CefContextMenuHandler> HandlerClient::GetContextMenuHandler() { return m_contextMenuHandler.get(); }

// Asked of the window on each call, so m_gui must not be null.
CefRefPtr<CefDialogHandler> HandlerClient::GetDialogHandler() { return m_gui->GetDialogHandler(); }

CefRefPtr<CefKeyboardHandler> HandlerClient::GetKeyboardHandler() { return m_keyboardHandler.get(); }

CefRefPtr<CefLifeSpanHandler> HandlerClient::GetLifeSpanHandler() { return m_lifeSpanHandler.get(); }

CefRefPtr<CefLoadHandler> HandlerClient::GetLoadHandler() { return m_loadHandler.get(); }

CefRefPtr<CefRequestHandler> HandlerClient::GetRequestHandler() { return m_requestHandler.get(); }

bool HandlerClient::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
{
    // The router's result tells CEF whether the message was handled; one that is not a router
    // message yields false.
    return m_router->OnProcessMessageReceived(browser, frame, source_process, message);
}

// The same object as GetLifeSpanHandler returns, but with its concrete type.
CefRefPtr<HandlerLifeSpan> HandlerClient::GetOurLifeSpanHandler() { return m_lifeSpanHandler; }
