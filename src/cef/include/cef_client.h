#pragma once

#include "include/cef_context_menu_handler.h"
#include "include/cef_dialog_handler.h"
#include "include/cef_keyboard_handler.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_request_handler.h"

// Handler kinds the layer has no events for; their getters exist so that a
// client can answer them, and the layer never asks.
class CefAudioHandler : public virtual CefBaseRefCounted { };
class CefDisplayHandler : public virtual CefBaseRefCounted { };
class CefDownloadHandler : public virtual CefBaseRefCounted { };
class CefDragHandler : public virtual CefBaseRefCounted { };
class CefFindHandler : public virtual CefBaseRefCounted { };
class CefFocusHandler : public virtual CefBaseRefCounted { };
class CefJSDialogHandler : public virtual CefBaseRefCounted { };
class CefRenderHandler : public virtual CefBaseRefCounted { };

// The handlers of one browser. The layer asks a getter each time it needs
// the handler.
class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // Messages the page's renderer side sent to the browser (source PID_RENDERER).
    virtual bool OnProcessMessageReceived(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
    {
        (void)browser, (void)frame, (void)source_process, (void)message;
        return false;
    }
};
