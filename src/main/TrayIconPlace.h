#pragma once

#include <QRect>

#include <optional>

class QSystemTrayIcon;

// Where the tray icon is on the screen. The desktop's tray takes the icon in
// a moment after the icon is shown; until then the icon is a window of its
// own at the screen's top-left corner, and the geometry the toolkit reports
// says nothing of where the tray is. The place is asked of the X server, so
// that it holds from the moment the tray has the icon, before the toolkit has
// heard of it.
class TrayIconPlace {
public:
    // The icon's rectangle in screen coordinates, or none while no tray holds it.
    static std::optional<QRect> of(const QSystemTrayIcon& icon);
};
