#pragma once

#include "include/cef_client.h"
#include "include/wrapper/cef_message_router.h"

#include "HandlerContextMenu.h"
#include "HandlerGUI.h"
#include "HandlerKeyboard.h"
#include "HandlerLifeSpan.h"
#include "HandlerLoad.h"
#include "HandlerRequest.h"

class SelfApi;

// The page browser's client: keeps its life-span, load, request and
// context-menu and keyboard handlers, hands out the window's folder chooser, and passes
// every message of the page's renderer side to the router.
class HandlerClient : public CefClient {
public:
    HandlerClient(CefRefPtr<CefMessageRouterBrowserSide> router, CefRefPtr<HandlerGUI> gui, SelfApi* api);
    ~HandlerClient() override;

    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override;
    CefRefPtr<CefDialogHandler> GetDialogHandler() override;
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override;
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    CefRefPtr<CefRequestHandler> GetRequestHandler() override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
        CefRefPtr<CefProcessMessage> message) override;

    CefRefPtr<HandlerLifeSpan> GetOurLifeSpanHandler();

private:
    CefRefPtr<CefMessageRouterBrowserSide> m_router;
    CefRefPtr<HandlerGUI> m_gui;
    CefRefPtr<HandlerLifeSpan> m_lifeSpanHandler;
    CefRefPtr<HandlerLoad> m_loadHandler;
    CefRefPtr<HandlerRequest> m_requestHandler;
    CefRefPtr<HandlerContextMenu> m_contextMenuHandler;
    CefRefPtr<HandlerKeyboard> m_keyboardHandler;
    IMPLEMENT_REFCOUNTING(HandlerClient);
};
