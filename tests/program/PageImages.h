#pragma once

#include "support/PrivateDesktop.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

// What the program's page shows, read from its window's pixels on a private
// X server.

// The window's pixels as the X server holds them; a null image when the
// window is not viewable (or went away meanwhile).
QImage grabWindow(const PrivateDesktop& desktop, unsigned long window);
// The pixels of one area of the window (all of it for a null rectangle),
// quicker to take than the whole window.
QImage grabWindowArea(const PrivateDesktop& desktop, unsigned long window, const QRect& area);

// Grabs with grab() until the image meets the condition or the time-out
// passes, one grab per interval (the event loop runs meanwhile): grabbing
// and scanning without pause would take a core from the program the test
// waits for. Whether it met it; shown holds the last image grabbed.
bool waitForImage(const std::function<QImage()>& grab, const std::function<bool(const QImage&)>& condition, int timeoutMs,
    QImage* shown = nullptr, int intervalMs = 20);

// Whether two colours differ by at most step in every channel. The scans
// read pixels with QImage::pixel(): the QRgb form keeps them cheap enough to
// repeat while a test waits for a screen.
inline bool near(QRgb a, QRgb b, int step)
{
    return qAbs(qRed(a) - qRed(b)) <= step && qAbs(qGreen(a) - qGreen(b)) <= step && qAbs(qBlue(a) - qBlue(b)) <= step;
}
bool near(QColor a, QColor b, int step);

struct DemoTool {
    const char* id;
    QColor colour;
};
// The local publisher's demo tools and the colours of their icons.
extern const DemoTool DEMO_TOOLS[10];

// Whether the image shows a square of at least 20 x 20 pixels of the colour.
bool showsSquareOf(const QImage& image, QColor colour);
// The demo tools whose icon shows in the image.
QStringList toolsShown(const QImage& image);
// The settings button: the rightmost glyph of the header; (-1, -1) when the
// header shows none.
QPoint settingsButton(const QImage& image);
// The topmost button filled with the colour, its point to click, or (-1, -1).
QPoint filledButton(const QImage& image, QColor colour);
// The topmost button filled with the page's accent colour.
QPoint accentButton(const QImage& image);
// The last tab of the tab row, its point to click, or (-1, -1).
QPoint lastTab(const QImage& image);
// The top edge of the tool's icon in the image, or -1.
int iconTop(const QImage& image, const char* toolId);
// Whether the colour is dark enough to be text or a glyph.
bool dark(QColor colour);
// The row menu button of a tool's row: the rightmost dark glyph level with
// the tool's icon, left of the scroll bar; (-1, -1) when the row is not shown.
QPoint rowMenuButton(const QImage& image, const char* toolId);
// A point on the lowest line of text that after shows below the point from
// and before did not: the last item of a menu opened there; (-1, -1) when
// there is none.
QPoint lowestNewText(const QImage& before, const QImage& after, QPoint from);
// Where two images differ by more than a small step in any channel, from the
// row from on; an empty rectangle when they do not.
QRect differingArea(const QImage& a, const QImage& b, int from = 0);

// The header's button left of the settings button (check for updates), or
// (-1, -1).
QPoint refreshButton(const QImage& image);
// Pixels within `area` whose colour is within step of the colour.
int pixelsOf(const QImage& image, const QRect& area, QColor colour, int step = 30);
