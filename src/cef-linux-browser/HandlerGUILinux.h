#pragma once

#include "FrameWatch.h"
#include "HandlerGUI.h"

// The page window on X11: creates it hidden, decorates it (name, decorations
// hint, icon, class), shows it at a fixed place and size and zoom, hides it
// by unmapping, turns the window manager's close into a hide, tells where
// the window manager put the frame around it and when that changed, and
// answers the page's file dialogs with the desktop's folder chooser.
class HandlerGUILinux : public HandlerGUI {
public:
    explicit HandlerGUILinux(bool windowMode);
    HandlerGUILinux(const CefWindowInfo& windowInfo, bool windowMode);

    bool createWindow(CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings) override;
    void onShowWindow(CefRefPtr<CefBrowser> pageBrowser, int x, int y, int width, int height, double scale) override;
    void onPlaceWindow(CefRefPtr<CefBrowser> pageBrowser, int x, int y, int width, int height) override;
    void onHideWindow(CefRefPtr<CefBrowser> pageBrowser) override;
    std::optional<QMargins> frameExtents() const override;
    std::optional<QRect> frameGeometry() const override;
    bool windowManagerTellsFrames() const override;
    bool CanClose(CefRefPtr<CefWindow> window) override;
    CefRefPtr<CefDialogHandler> GetDialogHandler() override;

protected:
    // The X11 name and setWindowFrame on the browser's window.
    void decorateWindow(CefRefPtr<CefBrowser> pageBrowser) override;

private:
    FrameWatch m_frameWatch;
};
