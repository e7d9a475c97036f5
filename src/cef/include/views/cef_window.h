#pragma once

#include "include/views/cef_browser_view.h"

class CefWindow;

class CefWindowDelegate : public virtual CefBaseRefCounted {
public:
    virtual void OnWindowCreated(CefRefPtr<CefWindow> window) { (void)window; }
    virtual void OnWindowDestroyed(CefRefPtr<CefWindow> window) { (void)window; }
    // Asked when the window manager or CloseBrowser closes the window; false
    // keeps it open.
    virtual bool CanClose(CefRefPtr<CefWindow> window)
    {
        (void)window;
        return true;
    }
    virtual bool IsFrameless(CefRefPtr<CefWindow> window)
    {
        (void)window;
        return false;
    }
};

// A top-level window of fixed size holding one browser view. It stays hidden
// until Show.
class CefWindow : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Close() = 0;
    virtual bool IsClosed() = 0;
    virtual bool IsVisible() = 0;
    virtual void SetTitle(const CefString& title) = 0;
    virtual void SetPosition(const CefPoint& position) = 0;
    virtual void SetSize(const CefSize& size) = 0;
    virtual void AddChildView(CefRefPtr<CefBrowserView> view) = 0;
    virtual void RemoveAllChildViews() = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
};
