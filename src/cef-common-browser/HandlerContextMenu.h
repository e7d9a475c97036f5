#pragma once

#include "include/cef_context_menu_handler.h"

// The page's context menu: none in release builds; in snapshot builds the
// engine's items and a "Reload" item.
class HandlerContextMenu : public CefContextMenuHandler {
public:
    static constexpr int ReloadCommandId = 123;

    HandlerContextMenu() = default;

    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefContextMenuParams> params,
        CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefContextMenuParams> params,
        int command_id, EventFlags event_flags) override;

    // The model change for a build kind; separate so both kinds can be tested.
    static void prepareMenu(CefRefPtr<CefMenuModel> model, bool snapshot);

private:
    IMPLEMENT_REFCOUNTING(HandlerContextMenu);
};
