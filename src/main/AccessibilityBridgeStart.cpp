/*
 * Prepares the environment and the display before the toolkit connects to either.
 */
#include "AccessibilityBridgeStart.h"

#include "AccessibilityBusAddress.h"
#include "DisplayCheck.h"

#include <X11/Xlib.h>

QStringList AccessibilityBridgeStart::prepare()
{
    QStringList notes;
    // Read once, as the bridge starts with the application object.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    if (!DisplayCheck::isX11Platform())
        return notes;
    // A short connection of its own, as the toolkit has none yet; without a display there is no
    // address to remove.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return notes;
    if (const std::optional<QString> removed = AccessibilityBusAddress::removeIfStale(display))
        notes << QStringLiteral("Removed the display's address of an accessibility bus where none listens: ") + *removed;
    XCloseDisplay(display);
    return notes;
}
