#pragma once

#include "include/cef_frame.h"

#include <vector>

class CefBrowserHost;
class CefClient;
class CefRequestContext;

// A browser: one page. The host side offers closing, zoom, developer tools
// and file dialogs.
class CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    // False once the browser has closed (after OnBeforeClose).
    virtual bool IsValid() = 0;
    virtual bool CanGoBack() = 0;
    virtual void GoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    // Queued: a reload asked for inside an engine callback runs right after it.
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
    virtual size_t GetFrameCount() = 0;
};

class CefRunFileDialogCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnFileDialogDismissed(int selected_accept_filter, const std::vector<CefString>& file_paths) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Closing runs as posted work: the life-span handler's DoClose, the
    // window's CanClose, OnBeforeClose, then the window's destruction.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual bool TryCloseBrowser() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefWindowHandle GetOpenerWindowHandle() = 0;
    virtual bool HasView() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    // Zoom levels: each step of 1.0 scales the page by 1.2.
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
        const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback)
        = 0;
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
        const CefPoint& inspect_element_at)
        = 0;
    virtual void CloseDevTools() = 0;
    virtual bool HasDevTools() = 0;
};
