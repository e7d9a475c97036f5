#pragma once

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_dialog_handler.h"
#include "include/views/cef_window.h"

#include "PageZoom.h"

#include <QMargins>
#include <QRect>

#include <functional>
#include <optional>

// Delegate of the one top-level window that shows the page, and the shell's
// handle on it: the page's zoom, and a close that only hides the window until
// quit allows closing. What touches the native window (creating it hidden,
// decorating, showing with its frame's corner at a fixed place and size,
// hiding, the window manager's close, the frame's size) and the file dialogs
// belong to the platform's part (HandlerGUILinux).
class HandlerGUI : public CefWindowDelegate {
public:
    // Zoom tries before giving up on a host that does not take the level.
    static constexpr int MAX_ZOOM_TRIES = 50;
    static constexpr int FIRST_ZOOM_DELAY_MS = 100;
    static constexpr int ZOOM_RETRY_DELAY_MS = 10;

    // The window starts at windowInfo's place and size.
    HandlerGUI(const CefWindowInfo& windowInfo, bool windowMode);
    // The page window's place and size before the shell first shows it.
    static CefWindowInfo firstPlacement();

    // A platform hook before the window exists; nothing to do on Linux.
    void onSetupWindow();
    virtual bool createWindow(CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings) = 0;
    void onInitWindow(CefRefPtr<CefBrowser> pageBrowser);
    virtual void onShowWindow(CefRefPtr<CefBrowser> pageBrowser, int x, int y, int width, int height, double scale) = 0;
    // Moves the shown window's frame corner to x, y at that size, as
    // onShowWindow places it, without showing or focusing it again.
    virtual void onPlaceWindow(CefRefPtr<CefBrowser> pageBrowser, int x, int y, int width, int height) = 0;
    virtual void onHideWindow(CefRefPtr<CefBrowser> pageBrowser) = 0;
    // The frame the window manager puts around the window (left, top, right,
    // bottom), as it last told; none without a window manager or before it
    // told.
    virtual std::optional<QMargins> frameExtents() const = 0;
    // The frame's outer rectangle on the screen as it is now (the window's
    // own without a frame); none while the window is not on screen.
    virtual std::optional<QRect> frameGeometry() const = 0;
    // Whether a window manager runs that tells a window's frame before the
    // window is first shown, when asked.
    virtual bool windowManagerTellsFrames() const = 0;
    // Called each time the window manager frames, moves or re-frames the
    // window, or tells its frame extents anew.
    void setFrameListener(std::function<void()> listener) { m_frameChanged = std::move(listener); }
    // The screen's scale, times the user's own zoom of the page.
    void setZoom(CefRefPtr<CefBrowser> pageBrowser, double scale);
    // Ctrl+Plus (direction > 0), Ctrl+Minus (< 0) and Ctrl+0 (0): the
    // user's zoom of the page, kept for later starts, at once.
    void stepPageZoom(CefRefPtr<CefBrowser> pageBrowser, int direction);
    void quit();
    bool isClosed() const { return m_windowClosed; }
    // Whether the page window is shown: from onShowWindow until onHideWindow
    // or the window manager's close.
    bool isShown() const { return m_windowShown; }
    // Called when the window manager's close has hidden the shown window,
    // which no other part of the program asked for.
    void setClosedToHideListener(std::function<void()> listener) { m_closedToHide = std::move(listener); }
    // The platform's file dialogs; tests hand the page a recording one.
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() = 0;

    void OnWindowCreated(CefRefPtr<CefWindow> window) override;
    void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;

    // The zoom level for a scale: one level per factor 1.2, in single
    // precision; none below scale 1 (the zoom is left alone).
    static std::optional<float> zoomLevelFor(double scale);
    // The level of a zoom factor, in single precision.
    static float levelOf(double factor);
    // Whether the level read back is close enough to the requested one.
    static bool zoomTaken(double current, double requested);

    // The page browser once the page has set itself up; the shell passes it
    // back into onShowWindow and onHideWindow.
    CefRefPtr<CefBrowser> browser;

protected:
    // The platform's name and frame of the browser's native window.
    virtual void decorateWindow(CefRefPtr<CefBrowser> pageBrowser) = 0;
    CefRefPtr<CefBrowser> browserOrViewBrowser(CefRefPtr<CefBrowser> pageBrowser) const;

    bool m_closeAllowed = false;
    const bool m_windowMode;
    CefRefPtr<CefWindow> m_cefWindow;
    CefRefPtr<CefBrowserView> m_browserView;
    bool m_windowShown = false;
    std::function<void()> m_closedToHide;
    std::function<void()> m_frameChanged;

private:
    CefWindowInfo m_initialWindowInfo;
    bool m_windowClosed = false;
    double m_screenScale = 1.0;
    PageZoom m_pageZoom { PageZoom::defaultFilePath() };

    IMPLEMENT_REFCOUNTING(HandlerGUI);
};

// Sets the zoom level and reads it back; tries again 10 ms later while the
// host has not taken it, at most triesLeft times in all, and not once the
// browser has closed.
void doSetZoom(CefRefPtr<CefBrowser> browser, double zoomLevel, int triesLeft = HandlerGUI::MAX_ZOOM_TRIES);
