/*
 * Builds the page's top-level window through CEF Views and then steers it with direct Xlib calls:
 * name, frame, icon, size, place, showing and hiding. createWindow makes the view and the window;
 * decorateWindow sets the properties and gives the frame watch its atom, from which point frame
 * notices reach m_frameChanged. The flag m_windowShown is shared: showing sets it, hiding and
 * closing clear it, and onPlaceWindow does nothing while it is false. X calls are skipped when the
 * display or the window handle is missing.
 */
#include "HandlerGUILinux.h"

#include "AmbrelIcon.h"
#include "dialog_handler_gtk.h"

#include "include/base/cef_logging.h"
#include "include/cef_linux.h"
#include "include/cef_request_context.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <iterator>

namespace {

const char WINDOW_NAME[] = "Halvorn Ambrel";
const char CLASS_NAME[] = "halvorn-ambrel";

// The page's own request context; the layer never asks it about plug-ins,
// which are off anyway.
class RequestContextHandler : public CefRequestContextHandler {
public:
    bool OnBeforePluginLoad(const CefString& mime_type, const CefString& plugin_url, bool is_main_frame, const CefString& top_origin_url,
        CefRefPtr<CefWebPluginInfo> plugin_info, cef_plugin_policy_t* plugin_policy) override
    {
        (void)mime_type, (void)plugin_url, (void)is_main_frame, (void)top_origin_url, (void)plugin_info, (void)plugin_policy;
        return false;
    }

private:
    IMPLEMENT_REFCOUNTING(RequestContextHandler);
};

// Overrides nothing, so the browser view gets the default answers of the interface.
class BrowserViewDelegate : public CefBrowserViewDelegate {
    IMPLEMENT_REFCOUNTING(BrowserViewDelegate);
};

// Zero stands for "no window"; callers test for it before they pass the handle to Xlib.
Window xWindowOf(CefRefPtr<CefBrowser> browser) { return browser ? static_cast<Window>(browser->GetHost()->GetWindowHandle()) : 0; }

// Decorations through the Motif hint, the icon and the class.
void setWindowFrame(Display* display, Window window, bool decorated)
{
    const Atom motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", True);
    // flags (decorations only), functions, decorations, input mode, status
    long hints[5] = { 2, 0, decorated ? 1 : 0, 0, 0 };
    // With format 32 Xlib reads an array of C longs, even where a long has 64 bits, so the hints
    // must not become an array of int. The same holds for the icon below and for the properties
    // read back in this code.
    XChangeProperty(display, window, motifHints, motifHints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);

    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    XChangeProperty(
        display, window, icon, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(ambrel_icon), AMBREL_ICON_ITEMS);

    XClassHint* classHint = XAllocClassHint();
    if (classHint) {
        // The fields of XClassHint are non-const char pointers, hence the writable copies. sizeof
        // and std::end both count the closing null, so each copy is a complete string. XFree
        // releases only the structure; the copies are locals and may go once XSetClassHint has
        // sent them.
        char name[sizeof(WINDOW_NAME)];
        char className[sizeof(CLASS_NAME)];
        std::copy(std::begin(WINDOW_NAME), std::end(WINDOW_NAME), name);
        std::copy(std::begin(CLASS_NAME), std::end(CLASS_NAME), className);
        classHint->res_name = name;
        classHint->res_class = className;
        XSetClassHint(display, window, classHint);
        XFree(classHint);
    }
}

// A request about the window to the window manager: a client message to the
// root window.
void askWindowManager(Display* display, Window window, const char* request)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, request, False);
    event.xclient.format = 32;
    // The window manager listens on the root window with these two masks, so the message goes
    // there although it is about another window.
    XSendEvent(display, RootWindow(display, DefaultScreen(display)), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
}

void requestActivation(Display* display, Window window) { askWindowManager(display, window, "_NET_ACTIVE_WINDOW"); }

// The frame the window manager will put around the window, told before the
// window is first shown, so that its first place counts it.
void requestFrameExtents(Display* display, Window window) { askWindowManager(display, window, "_NET_REQUEST_FRAME_EXTENTS"); }

// A fixed size, and the place given as the frame's outer corner (north-west
// gravity): the window manager puts the frame there, whatever it knows of
// the frame and whenever it reads the hints.
void setSizeAndPlaceHints(Display* display, Window window, int x, int y, int width, int height)
{
    XSizeHints* sizeHints = XAllocSizeHints();
    if (!sizeHints)
        return;
    // Equal minimum and maximum sizes are how X expresses a window the user cannot resize: 800 x
    // 600 is given as both. USPosition presents the place as the user's choice, which window
    // managers respect more readily than a place of the program's own.
    sizeHints->flags = PMinSize | PMaxSize | USPosition | PPosition | PWinGravity;
    sizeHints->x = x;
    sizeHints->y = y;
    sizeHints->min_width = sizeHints->max_width = width;
    sizeHints->min_height = sizeHints->max_height = height;
    sizeHints->win_gravity = NorthWestGravity;
    XSetWMNormalHints(display, window, sizeHints);
    XFree(sizeHints);
}

// The window resized to width x height where it differs, and its frame's
// corner moved to x, y (north-west gravity).
void moveAndResize(Display* display, Window window, int x, int y, int width, int height)
{
    XWindowAttributes attributes = {};
    // The size is compared first, so a pure move sends no resize request.
    if (XGetWindowAttributes(display, window, &attributes) && (attributes.width != width || attributes.height != height))
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (x > 0 && y > 0)
        XMoveWindow(display, window, x, y);
}

// Whether the running window manager lists the atom in _NET_SUPPORTED on
// the root window; false without a window manager.
bool windowManagerSupports(Display* display, const char* name)
{
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom wanted = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    // The length is counted in 32-bit units, so up to 1024 atoms are read. A property that does
    // not exist still gives Success, but with a null value, hence the second test.
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &value)
            != Success
        || !value)
        return false;
    const auto* atoms = reinterpret_cast<const Atom*>(value);
    // The cast to Atom holds only for format 32, so the format is tested before the search touches
    // the list.
    const bool found = format == 32 && std::find(atoms, atoms + count, wanted) != atoms + count;
    XFree(value);
    return found;
}

} // namespace

HandlerGUILinux::HandlerGUILinux(bool windowMode)
    : HandlerGUILinux(firstPlacement(), windowMode)
{
}

HandlerGUILinux::HandlerGUILinux(const CefWindowInfo& windowInfo, bool windowMode)
    : HandlerGUI(windowInfo, windowMode)
    , m_frameWatch([this](unsigned long window) {
        // The watch passes on notices about whatever window they concern; those not about the
        // page's window are dropped here. The handle is looked up at each notice because the watch
        // is made before createWindow has run.
        if (m_frameChanged && window == xWindowOf(browserOrViewBrowser(browser)))
            m_frameChanged();
    })
{
}

bool HandlerGUILinux::createWindow(CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings)
{
    // The new context shares its storage, such as cookies and cache, with the global one; only the
    // handler is its own.
    CefRefPtr<CefRequestContext> context
        = CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), new RequestContextHandler());
    m_browserView = CefBrowserView::CreateBrowserView(client, url, settings, nullptr, context, new BrowserViewDelegate());
    if (!m_browserView)
        return false;
    // This object is also the window's delegate, so CEF asks CanClose below before it closes the
    // window.
    m_cefWindow = CefWindow::CreateTopLevelWindow(this);
    if (!m_cefWindow) {
        LOG(ERROR) << "Failed to create top-level window";
        return false;
    }
    return true;
}

void HandlerGUILinux::decorateWindow(CefRefPtr<CefBrowser> pageBrowser)
{
    Display* display = cef_get_xdisplay();
    const Window window = xWindowOf(pageBrowser);
    if (!display || !window)
        return;
    XStoreName(display, window, WINDOW_NAME);
    setWindowFrame(display, window, m_windowMode);
    // The atom is set before the request goes out, so the property change that answers it is
    // recognised.
    m_frameWatch.setExtentsAtom(XInternAtom(display, "_NET_FRAME_EXTENTS", False));
    requestFrameExtents(display, window);
}

std::optional<QMargins> HandlerGUILinux::frameExtents() const
{
    Display* display = cef_get_xdisplay();
    const Window window = xWindowOf(browserOrViewBrowser(browser));
    if (!display || !window)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // No value means that the frame is not known yet, which differs from four zeros, the answer
    // for a window without a frame.
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &value) != Success || !value)
        return std::nullopt;
    std::optional<QMargins> margins;
    if (format == 32 && count == 4) {
        // left, right, top, bottom
        const auto* sides = reinterpret_cast<const long*>(value);
        // QMargins takes left, top, right, bottom, so the middle two change places: the property
        // 1, 1, 30, 4 becomes QMargins(1, 30, 1, 4).
        margins = QMargins(int(sides[0]), int(sides[2]), int(sides[1]), int(sides[3]));
    }
    XFree(value);
    return margins;
}

std::optional<QRect> HandlerGUILinux::frameGeometry() const
{
    Display* display = cef_get_xdisplay();
    const Window window = xWindowOf(browserOrViewBrowser(browser));
    XWindowAttributes attributes = {};
    // IsViewable asks that the window and all its ancestors are mapped, so a hidden window has no
    // geometry here.
    if (!display || !window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = None;
    // The attributes give a place relative to the parent, which is the window manager's frame once
    // the window is framed; translating the corner 0, 0 gives the place on the root window. With
    // the inner area 800 x 600 at 101, 130 and margins 1, 30, 1, 4, the result is 802 x 634 at
    // 100, 100. Unknown extents count as zero.
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height).marginsAdded(frameExtents().value_or(QMargins()));
}

bool HandlerGUILinux::windowManagerTellsFrames() const
{
    Display* display = cef_get_xdisplay();
    return display && windowManagerSupports(display, "_NET_REQUEST_FRAME_EXTENTS");
}

void HandlerGUILinux::onShowWindow(CefRefPtr<CefBrowser> pageBrowser, int x, int y, int width, int height, double scale)
{
    m_windowShown = true;
    if (m_cefWindow) {
        m_cefWindow->SetPosition(CefPoint(x, y));
        m_cefWindow->SetSize(CefSize(width, height));
        m_cefWindow->Show();
        if (m_browserView)
            m_browserView->RequestFocus();
    }
    // Without a usable size the Views window above is still shown, but zoom, hints and placing are
    // left out.
    if (width <= 0 || height <= 0)
        return;
    CefRefPtr<CefBrowser> target = browserOrViewBrowser(pageBrowser);
    if (!target)
        return;
    setZoom(target, scale);
    Display* display = cef_get_xdisplay();
    const Window xWindow = xWindowOf(target);
    if (!display || !xWindow)
        return;
    setWindowFrame(display, xWindow, m_windowMode);
    // The hints before the map and the move, which the window manager reads them for.
    setSizeAndPlaceHints(display, xWindow, x, y, width, height);
    XMapWindow(display, xWindow);
    moveAndResize(display, xWindow, x, y, width, height);
    requestActivation(display, xWindow);
    // The window is mapped by now, so this call only asks for it to be raised above the others.
    XMapRaised(display, xWindow);
}

void HandlerGUILinux::onPlaceWindow(CefRefPtr<CefBrowser> pageBrowser, int x, int y, int width, int height)
{
    Display* display = cef_get_xdisplay();
    const Window xWindow = xWindowOf(browserOrViewBrowser(pageBrowser));
    if (!m_windowShown || !display || !xWindow || width <= 0 || height <= 0)
        return;
    // The hints pin the size, so they must carry the new one before the resize, or the window
    // manager may hold the window to the old size.
    setSizeAndPlaceHints(display, xWindow, x, y, width, height);
    moveAndResize(display, xWindow, x, y, width, height);
}

void HandlerGUILinux::onHideWindow(CefRefPtr<CefBrowser> pageBrowser)
{
    // Cleared before the checks, so that onPlaceWindow stays idle even if there was nothing to
    // unmap. The window itself lives on, and onShowWindow can map it again.
    m_windowShown = false;
    Display* display = cef_get_xdisplay();
    const Window window = xWindowOf(browserOrViewBrowser(pageBrowser));
    if (display && window)
        XUnmapWindow(display, window);
}

bool HandlerGUILinux::CanClose(CefRefPtr<CefWindow> window)
{
    // The old value is saved before the flag is cleared, because it decides below whether the
    // close is reported.
    const bool wasShown = m_windowShown;
    m_windowShown = false;
    Display* display = cef_get_xdisplay();
    if (display && window && window->GetWindowHandle())
        XUnmapWindow(display, static_cast<Window>(window->GetWindowHandle()));
    // A refused close becomes a hide and is reported once: the first request finds the window
    // shown and calls m_closedToHide, while a second one finds it hidden and stays quiet. When
    // closing is allowed there is no report, and the true answer lets CEF destroy the window.
    if (wasShown && !m_closeAllowed && m_closedToHide)
        m_closedToHide();
    return m_closeAllowed;
}

// A fresh chooser host for every file dialog request.
CefRefPtr<CefDialogHandler> HandlerGUILinux::GetDialogHandler() { return new ClientDialogHandlerGtk(); }
