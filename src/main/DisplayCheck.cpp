/*
 * Tests for an X display by briefly opening a connection, unless QT_QPA_PLATFORM selects another
 * platform.
 */
#include "DisplayCheck.h"

#include <QByteArray>

#include <X11/Xlib.h>

const char* const DisplayCheck::NO_DISPLAY_MESSAGE = "No display found: set DISPLAY, or use --internal-dump-feed";

bool DisplayCheck::isX11Platform()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // The prefix test also accepts xcb followed by options.
    return platform.isEmpty() || platform.startsWith("xcb");
}

bool DisplayCheck::isReachable()
{
    // Another platform (offscreen, wayland) answers for itself.
    if (!isX11Platform())
        return true;
    // A null name makes Xlib use DISPLAY.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}
