#pragma once

#include "include/cef_dialog_handler.h"

// Answers the page's folder requests with the desktop toolkit's own folder
// chooser, loaded at run time so that the program runs without it; without
// the toolkit every request is answered as cancelled. Other file dialogs are
// refused. One instance serves one request.
class ClientDialogHandlerGtk : public CefDialogHandler {
public:
    bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title, const CefString& default_file_path,
        const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefFileDialogCallback> callback) override;

private:
    IMPLEMENT_REFCOUNTING(ClientDialogHandlerGtk);
};
