/*
 * Computes window positions from plain rectangles, with the desktop read only when an object is
 * built from it. A point, taken from the tray icon or from a screen corner, selects a screen; the
 * window is then sized for that screen's available area and moved inside it. The constructor makes
 * sure that there is at least one screen and that the primary index is valid, and the lookups rely
 * on this without checking.
 */
#include "WindowPlacement.h"

#include "foundation/OS.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

WindowPlacement::WindowPlacement(QList<Screen> screens, int primary)
    : m_screens(std::move(screens))
    , m_primary(primary)
{
    // Without any screen, one empty screen keeps every rule defined.
    if (m_screens.isEmpty())
        m_screens << Screen {};
    // Also catches the -1 that indexOf gives in ofDesktop when the primary screen is not in the
    // list.
    if (m_primary < 0 || m_primary >= m_screens.size())
        m_primary = 0;
}

WindowPlacement WindowPlacement::ofDesktop()
{
    QList<Screen> screens;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (const QScreen* screen : all)
        screens << Screen { screen->geometry(), screen->availableGeometry() };
    return WindowPlacement(screens, static_cast<int>(all.indexOf(QGuiApplication::primaryScreen())));
}

int WindowPlacement::screenNumber(QPoint point) const
{
    // Where screens overlap, as mirrored ones do, the first in the list wins.
    for (int i = 0; i < m_screens.size(); ++i)
        if (m_screens[i].geometry.contains(point))
            return i;
    return m_primary;
}

const WindowPlacement::Screen& WindowPlacement::screenAt(QPoint point) const { return m_screens[screenNumber(point)]; }

std::optional<QPoint> WindowPlacement::hintPoint(const std::optional<QRect>& iconRect) const
{
    if (!iconRect.has_value())
        return std::nullopt;
    const QRect rect = *iconRect;
    if (!rect.isValid()) {
        qInfo() << "Point are not consistent. Hint rect " << rect << " is invalid";
        return std::nullopt;
    }
    const int screen = screenNumber(rect.topLeft());
    // QRect's corners are inclusive, so an icon flush with a screen's edge stays on that screen. A
    // corner outside every screen counts as on the primary one.
    for (const QPoint& corner : { rect.bottomLeft(), rect.bottomRight(), rect.topRight() })
        if (screenNumber(corner) != screen) {
            qInfo() << "Point are not consistent. Hint rect " << rect << " is on several screens";
            return std::nullopt;
        }
    // An icon from 100 to 123 across gives 111.5, rounded to 112.
    return QPoint(qRound((rect.left() + rect.right()) * 0.5), rect.bottom());
}

QPoint WindowPlacement::defaultLocation(QPoint pointer) const
{
    const Screen& screen = screenAt(pointer);
    const QRect full = screen.geometry;
    if (screen.available == full)
        return full.topRight();
    // The corner tried first is where the desktop's panel usually is: the
    // taskbar at the bottom on Windows, the top bar elsewhere.
    const QList<QPoint> corners = OS::isWindows ? QList<QPoint> { full.bottomRight(), full.bottomLeft(), full.topRight() }
                                                : QList<QPoint> { full.topRight(), full.bottomRight(), full.bottomLeft() };
    // A corner outside the available area lies under a panel. On a 1920 by 1080 screen with a 30
    // pixel top bar, (1919, 0) is outside and is returned.
    for (const QPoint& corner : corners)
        if (!screen.available.contains(corner))
            return corner;
    return corners.first();
}

std::optional<QPoint> WindowPlacement::askedPointShift(QPoint asked, QPoint landed, const QMargins& frame)
{
    if (landed == asked)
        return QPoint();
    const QPoint frameCorner(frame.left(), frame.top());
    // Asked for (100, 50) with a frame of 4 left and 24 on top, a frame that landed at (96, 26)
    // gives the shift (4, 24).
    if (landed + frameCorner == asked)
        return frameCorner;
    return std::nullopt;
}

QSize WindowPlacement::windowSize(qreal scale, const QRect& available)
{
    const int width = static_cast<int>(BASE_WIDTH * scale);
    // The minimum is applied last and wins over the share of the screen. At scale 1, a height of
    // 600 gives 570, while 300 gives 330 and not 285, so the window can be taller than the area.
    const double height = std::max(std::min(BASE_HEIGHT * scale, MAX_HEIGHT_SHARE * available.height()), MIN_HEIGHT * scale);
    return QSize(width, static_cast<int>(height));
}

QPoint WindowPlacement::clamp(QPoint point, QSize size, const QRect& available)
{
    int x = point.x();
    int y = point.y();
    // With a right edge of 1919 and a width of 440, x = 1900 becomes 1919 - 8 - 440 = 1471.
    if (x + size.width() >= available.right())
        x = available.right() - MARGIN - size.width();
    if (y + size.height() >= available.bottom())
        y = available.bottom() - size.height() - MARGIN;
    // The left and top edges are tested after the right and bottom ones, so a window too large for
    // the area keeps its top-left corner in view and runs over on the far side.
    if (available.left() >= x)
        x = available.left() + MARGIN;
    if (available.top() >= y)
        y = available.top() + MARGIN;
    return QPoint(x, y);
}

QRect WindowPlacement::place(QPoint point, qreal scale, const QMargins& frame) const
{
    const QRect available = screenAt(point).available;
    // The frame takes its part of the height a short area leaves the window.
    const QSize size
        = windowSize(scale, available.marginsRemoved(frame)) + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // A macOS menu-bar icon gets the window centred under it.
    const QPoint start = OS::isMac ? QPoint(point.x() - size.width() / 2, point.y()) : point;
    // The size already includes the frame, so the whole outer rectangle is clamped.
    return QRect(clamp(start, size, available), size);
}
