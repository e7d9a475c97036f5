#pragma once

#include "include/cef_browser.h"
#include "include/wrapper/cef_message_router.h"

// Answers a waiting page query with the folder the user chose, or with the
// empty text when the chooser was cancelled.
class ApiCallback : public CefRunFileDialogCallback {
public:
    explicit ApiCallback(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback);

    void OnFileDialogDismissed(int selected_accept_filter, const std::vector<CefString>& file_paths) override;

private:
    CefRefPtr<CefMessageRouterBrowserSide::Callback> m_callback;
    IMPLEMENT_REFCOUNTING(ApiCallback);
};
