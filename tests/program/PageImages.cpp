/*
 * Turns captured window images into answers about what is on screen and where to click, by
 * scanning for known colours and dark pixels. An image comes from a grab on the private desktop,
 * and waitForImage repeats such a grab until a condition accepts the result. The finders work on
 * the QImage alone, keep nothing between calls and give positions in the image's own pixels, with
 * -1 for not found. DEMO_TOOLS ties each tool id to an icon colour, which toolsShown and iconTop
 * look for; rowMenuButton then starts from iconTop's row. The fixed rows, offsets and gaps follow
 * the page's layout and must change with it.
 */
#include "PageImages.h"

#include "support/TestSupport.h"

#include <QList>
#include <QRect>

QImage grabWindow(const PrivateDesktop& desktop, unsigned long window) { return desktop.grabWindowArea(window, QRect()); }

QImage grabWindowArea(const PrivateDesktop& desktop, unsigned long window, const QRect& area)
{
    return desktop.grabWindowArea(window, area);
}

bool waitForImage(
    const std::function<QImage()>& grab, const std::function<bool(const QImage&)>& condition, int timeoutMs, QImage* shown, int intervalMs)
{
    // Kept outside the lambda so that shown receives the very image the condition judged last,
    // also after a time-out.
    QImage last;
    const bool met = waitUntilPaced(
        [&] {
            last = grab();
            return condition(last);
        },
        timeoutMs, intervalMs);
    if (shown)
        *shown = last;
    return met;
}

// Alpha plays no part, as the QRgb form compares only red, green and blue.
bool near(QColor a, QColor b, int step) { return near(a.rgb(), b.rgb(), step); }

const DemoTool DEMO_TOOLS[10] = {
    { "demo-ide", QColor(52, 120, 246) },
    { "demo-lite", QColor(36, 170, 120) },
    { "demo-data", QColor(130, 80, 200) },
    { "demo-web", QColor(230, 120, 40) },
    { "demo-py", QColor(240, 200, 40) },
    { "demo-go", QColor(40, 180, 220) },
    { "demo-rs", QColor(200, 70, 50) },
    { "demo-cpp", QColor(60, 90, 160) },
    { "demo-mobile", QColor(90, 200, 90) },
    { "demo-ops", QColor(120, 120, 120) },
};

// Samples five points of a 20 x 20 window, the corners and the middle, so pixels between them may
// have another colour.
bool showsSquareOf(const QImage& image, QColor colour)
{
    const QRgb wanted = colour.rgb();
    // The bounds keep x + 19 and y + 19 inside the image; one smaller than 20 pixels either way,
    // or a null one, gives false.
    for (int y = 0; y + 20 <= image.height(); y += 4)
        for (int x = 0; x + 20 <= image.width(); x += 4) {
            if (near(image.pixel(x, y), wanted, 6) && near(image.pixel(x + 19, y), wanted, 6) && near(image.pixel(x, y + 19), wanted, 6)
                && near(image.pixel(x + 19, y + 19), wanted, 6) && near(image.pixel(x + 10, y + 10), wanted, 6))
                return true;
        }
    return false;
}

QStringList toolsShown(const QImage& image)
{
    QStringList shown;
    for (const DemoTool& tool : DEMO_TOOLS)
        if (showsSquareOf(image, tool.colour))
            shown << QString::fromLatin1(tool.id);
    return shown;
}

QPoint settingsButton(const QImage& image)
{
    // Walks columns from the right edge to the middle and stops at the first with a dark pixel in
    // rows 4 to 43. Dark rows 18 to 29 in column 780 give (774, 23): 6 columns into the glyph,
    // halfway between those rows.
    for (int x = image.width() - 1; x > image.width() / 2; --x) {
        QList<int> dark;
        for (int y = 4; y < 44; ++y)
            if (image.pixelColor(x, y).lightness() < 128)
                dark << y;
        if (!dark.isEmpty())
            return QPoint(x - 6, (dark.first() + dark.last()) / 2);
    }
    return QPoint(-1, -1);
}

// A run of at least 30 pixels of the colour whose left end stays that colour
// for 12 rows.
QPoint filledButton(const QImage& image, QColor colour)
{
    const QRgb wanted = colour.rgb();
    for (int y = 0; y + 12 < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = near(image.pixel(x, y), wanted, 4) ? run + 1 : 0;
            // Equality, not >=, tests each run just once, when it reaches 30 pixels. A run
            // reaching 30 at x = 129 has left = 100, is checked downwards in column 102 and gives
            // x = 115.
            if (run != 30)
                continue;
            const int left = x - 29;
            bool tall = true;
            for (int dy = 0; dy < 12 && tall; ++dy)
                tall = near(image.pixel(left + 2, y + dy), wanted, 4);
            if (tall)
                return QPoint(left + 15, y + 8);
        }
    }
    return QPoint(-1, -1);
}

QPoint accentButton(const QImage& image) { return filledButton(image, QColor(0x25, 0x63, 0xd0)); }

// The rightmost run of dark text in the tab row, whose gaps are narrower
// than those between tabs.
QPoint lastTab(const QImage& image)
{
    auto darkColumn = [&image](int x) {
        for (int y = 52; y < 76; ++y)
            if (image.pixelColor(x, y).lightness() < 140)
                return true;
        return false;
    };
    int right = image.width() - 1;
    while (right > 0 && !darkColumn(right))
        --right;
    if (right <= 0)
        return QPoint(-1, -1);
    int left = right;
    // Walks left until 12 light columns in a row. Text in columns 200 to 240 leaves left at 188,
    // so the point is x = 214, a little left of the text's centre but still on it.
    for (int gap = 0; left > 0 && gap < 12; --left)
        gap = darkColumn(left - 1) ? 0 : gap + 1;
    return QPoint((left + right) / 2, 63);
}

// The top edge of the tool's icon in the image, or -1.
int iconTop(const QImage& image, const char* toolId)
{
    // toolId must be one of the ids in DEMO_TOOLS, since the colour is set only by a match.
    QColor colour;
    for (const DemoTool& tool : DEMO_TOOLS)
        if (qstrcmp(tool.id, toolId) == 0)
            colour = tool.colour;
    const QRgb wanted = colour.rgb();
    // Rows advance one at a time because the row itself is the result, and callers compare it
    // between tools; columns can go in twos.
    for (int y = 0; y + 20 <= image.height(); ++y)
        for (int x = 0; x + 20 <= image.width(); x += 2)
            if (near(image.pixel(x, y), wanted, 6) && near(image.pixel(x + 19, y + 19), wanted, 6)
                && near(image.pixel(x, y + 19), wanted, 6))
                return y;
    return -1;
}

// Lightness is the mean of the largest and smallest channel, so a strong colour can count as dark
// too: (60, 90, 160) gives 110.
bool dark(QColor colour) { return colour.lightness() < 128; }

// The row menu button of a tool's row: the rightmost dark glyph level with
// the tool's icon, left of the scroll bar.
QPoint rowMenuButton(const QImage& image, const char* toolId)
{
    const int top = iconTop(image, toolId);
    if (top < 0)
        return QPoint(-1, -1);
    // Starting 20 columns in from the right edge passes over the scroll bar. With top = 200 and
    // the first dark pixel in column 760, the point is (756, 216).
    for (int x = image.width() - 20; x > image.width() / 2; --x)
        for (int y = top; y < top + 32 && y < image.height(); ++y)
            if (dark(image.pixelColor(x, y)))
                return QPoint(x - 4, top + 16);
    return QPoint(-1, -1);
}

QPoint lowestNewText(const QImage& before, const QImage& after, QPoint from)
{
    if (before.size() != after.size())
        return QPoint(-1, -1);
    // Scans upwards from the bottom, so the first hit is the lowest. A pixel must be dark now and
    // differ from before by more than 24 in some channel, which leaves out text that was already
    // there.
    for (int y = after.height() - 1; y > from.y(); --y)
        for (int x = qMax(0, from.x() - 300); x < qMin(after.width(), from.x() + 30); ++x)
            if (dark(after.pixelColor(x, y)) && !near(after.pixel(x, y), before.pixel(x, y), 24))
                return QPoint(x, y - 4);
    return QPoint(-1, -1);
}

QRect differingArea(const QImage& a, const QImage& b, int from)
{
    QRect area;
    // Without equal sizes no pixels are compared, and the result is the whole of a, whatever from
    // is.
    if (a.size() != b.size())
        return QRect(QPoint(0, 0), a.size());
    for (int y = from; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!near(a.pixel(x, y), b.pixel(x, y), 24))
                area |= QRect(x, y, 1, 1);
    return area;
}

// The header's glyphs from the right: the settings button's, a gap, then
// the refresh button's.
QPoint refreshButton(const QImage& image)
{
    const auto darkColumn = [&image](int x) {
        for (int y = 4; y < 44; ++y)
            if (dark(image.pixelColor(x, y)))
                return true;
        return false;
    };
    int x = image.width() - 1;
    int glyphs = 0;
    while (x > image.width() / 2) {
        while (x > image.width() / 2 && !darkColumn(x))
            --x;
        // For a glyph in columns 700 to 716, right is 716 and the loop below leaves x at 693, past
        // the six light columns, so the middle comes out as 704.
        const int right = x;
        // A glyph ends at a gap of six light columns.
        for (int gap = 0; x > image.width() / 2 && gap < 6; --x)
            gap = darkColumn(x) ? 0 : gap + 1;
        if (++glyphs == 2) {
            // The limits start reversed, so the first dark pixel sets both.
            int top = 44;
            int bottom = 4;
            for (int column = x; column <= right; ++column)
                for (int y = 4; y < 44; ++y)
                    if (dark(image.pixelColor(column, y))) {
                        top = qMin(top, y);
                        bottom = qMax(bottom, y);
                    }
            return QPoint((x + right) / 2, (top + bottom) / 2);
        }
    }
    return QPoint(-1, -1);
}

int pixelsOf(const QImage& image, const QRect& area, QColor colour, int step)
{
    // Clipping keeps every pixel read inside the image; an area wholly outside it counts 0.
    const QRect inside = area.intersected(image.rect());
    const QRgb wanted = colour.rgb();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += near(image.pixel(x, y), wanted, step) ? 1 : 0;
    return count;
}
