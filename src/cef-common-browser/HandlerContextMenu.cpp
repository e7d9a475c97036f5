/*
 * Adjusts the context menu the engine has already filled. A snapshot build appends a Reload item,
 * any other build empties the model, and CEF shows no menu for an empty model. The user's choice
 * comes back as a command id, which is matched against the reload id.
 */
#include "HandlerContextMenu.h"

#include "foundation/Build.h"

void HandlerContextMenu::OnBeforeContextMenu(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model)
{
    (void)browser;
    (void)frame;
    (void)params;
    prepareMenu(model, Build::isSNAPSHOT);
}

void HandlerContextMenu::prepareMenu(CefRefPtr<CefMenuModel> model, bool snapshot)
{
    if (snapshot)
        model->AddItem(ReloadCommandId, CefString("Reload"));
    else
        model->Clear();
}

bool HandlerContextMenu::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
    CefRefPtr<CefContextMenuParams> params, int command_id, EventFlags event_flags)
{
    (void)frame;
    (void)params;
    (void)event_flags;
    if (command_id == ReloadCommandId)
        browser->Reload();
    return true;
}
