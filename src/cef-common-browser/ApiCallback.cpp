/*
 * Completes a held page query from a file dialog's result.
 */
#include "ApiCallback.h"

ApiCallback::ApiCallback(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
    : m_callback(callback)
{
}

void ApiCallback::OnFileDialogDismissed(int selected_accept_filter, const std::vector<CefString>& file_paths)
{
    (void)selected_accept_filter;
    // Cancelling also counts as success; of several paths only the first is sent.
    m_callback->Success(file_paths.empty() ? CefString() : file_paths.front());
}
