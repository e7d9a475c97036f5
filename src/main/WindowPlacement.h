#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// The placement rules of the page window over a fixed set of screens, free
// of any window: the hint point from the tray icon's rectangle, the default
// corner next to a panel, and the size and position at a scale.
class WindowPlacement {
public:
    struct Screen {
        QRect geometry;
        QRect available;
    };

    static constexpr int MARGIN = 8;
    static constexpr int BASE_WIDTH = 440;
    static constexpr int BASE_HEIGHT = 700;
    static constexpr int MIN_HEIGHT = 330;
    static constexpr double MAX_HEIGHT_SHARE = 0.95;

    WindowPlacement(QList<Screen> screens, int primary);
    // The application's screens as they are now.
    static WindowPlacement ofDesktop();

    // The screen holding point, else the primary one.
    int screenNumber(QPoint point) const;
    const Screen& screenAt(QPoint point) const;
    // The middle of the icon's bottom edge; none for an invalid rectangle or
    // one whose corners lie on more than one screen (both logged).
    std::optional<QPoint> hintPoint(const std::optional<QRect>& iconRect) const;
    // The corner of the pointer's screen that a panel covers; top-right
    // without a panel, else the first corner tested when none is covered.
    QPoint defaultLocation(QPoint pointer) const;
    // The window's outer rectangle for a show at point (on macOS centred on
    // it): the window sized by scale inside the frame that the window manager
    // puts around it, the whole kept inside the available area (the work
    // area) of the point's screen.
    QRect place(QPoint point, qreal scale, const QMargins& frame = QMargins()) const;

    // What to add to the frame's wanted corner when asking the window
    // manager to move the window, read off where the last request (`asked`)
    // put the frame (`landed`): nothing where it took the point as the
    // frame's corner (north-west gravity, as the program asks), the frame's
    // top-left where it took it as the window's own corner (static gravity,
    // which the toolkit's hints, sent over another connection, can set over
    // the program's). None while the frame is at neither place: the window
    // manager has not acted on the request yet.
    static std::optional<QPoint> askedPointShift(QPoint asked, QPoint landed, const QMargins& frame);

    static QSize windowSize(qreal scale, const QRect& available);
    static QPoint clamp(QPoint point, QSize size, const QRect& available);

private:
    QList<Screen> m_screens;
    int m_primary;
};
