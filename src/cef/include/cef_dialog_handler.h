#pragma once

#include "include/cef_browser.h"

#include <vector>

class CefFileDialogCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(int selected_accept_filter, const std::vector<CefString>& file_paths) = 0;
    virtual void Cancel() = 0;
};

// File dialogs of a page browser: RunFileDialog and the page's file inputs.
// Returning true takes the request; the callback must be answered once.
class CefDialogHandler : public virtual CefBaseRefCounted {
public:
    virtual bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
        const CefString& default_file_path, const std::vector<CefString>& accept_filters, int selected_accept_filter,
        CefRefPtr<CefFileDialogCallback> callback)
    {
        (void)browser, (void)mode, (void)title, (void)default_file_path, (void)accept_filters;
        (void)selected_accept_filter, (void)callback;
        return false;
    }
};
