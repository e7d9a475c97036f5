/*
 * Checks how DPI derives a scale factor from screen data, and what follows from that factor. The
 * static functions are tested with made-up ScreenFacts, so their results don't depend on the
 * machine. The test of the --dpi option instead builds DPI objects on the running application and
 * takes the real screens' factor as its baseline. The same factor then sets the font size of
 * menus.
 */
#include "DPI.h"

#include "foundation/CommandLine.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDebug>
#include <QMenu>

namespace {
ScreenFacts screen(QRect geometry, qreal devicePixelRatio, qreal logicalDpi)
{
    ScreenFacts facts;
    facts.geometry = geometry;
    facts.devicePixelRatio = devicePixelRatio;
    facts.logicalDotsPerInch = logicalDpi;
    return facts;
}

// The two screens share an edge without overlapping: x 1919 is the last column of FIRST and x 1920
// the first of SECOND, so a point at x 2000 lies on SECOND alone.
const QRect FIRST(0, 0, 1920, 1080);
const QRect SECOND(1920, 0, 1280, 1024);
} // namespace

TEST(DPI, TheFactorIsRatioTimesLogicalDpiOver96AtLeastOneAndTheLastScreenHoldingThePointDecides)
{
    // The lower limit applies to the product, not to its parts: ratio 1.5 at 72 dpi gives 1.5 * 72
    // / 96 = 1.125, while raising 72 dpi to 96 first would give 1.5. A point outside every screen
    // gets 1.0 even when the only screen has ratio 2.
    const struct {
        const char* name;
        QList<ScreenFacts> screens;
        QPoint point;
        qreal factor;
    } cases[] = {
        { "96 dpi, ratio 1", { screen(FIRST, 1, 96) }, QPoint(10, 10), 1.0 },
        { "144 dpi", { screen(FIRST, 1, 144) }, QPoint(10, 10), 1.5 },
        { "72 dpi is raised to 1", { screen(FIRST, 1, 72) }, QPoint(10, 10), 1.0 },
        { "ratio 2", { screen(FIRST, 2, 96) }, QPoint(10, 10), 2.0 },
        { "ratio 2 at 120 dpi", { screen(FIRST, 2, 120) }, QPoint(10, 10), 2.5 },
        { "ratio 1.5 at 72 dpi", { screen(FIRST, 1.5, 72) }, QPoint(10, 10), 1.125 },
        { "the second screen's own factor", { screen(FIRST, 1, 96), screen(SECOND, 1, 192) }, QPoint(2000, 10), 2.0 },
        { "the bottom-right pixel belongs to the screen", { screen(FIRST, 1, 144) }, QPoint(1919, 1079), 1.5 },
        { "outside every screen", { screen(FIRST, 2, 96) }, QPoint(-1, 10), 1.0 },
        { "overlapping screens: the later decides", { screen(FIRST, 2, 96), screen(FIRST, 1, 144) }, QPoint(10, 10), 1.5 },
        { "no screen at all", {}, QPoint(0, 0), 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(DPI::scaleAt(c.screens, c.point), c.factor) << c.name;
}

TEST(DPI, TheMenuFontGrowsWithTheFactorAboveOnePointOne)
{
    // The sizes are 12 pixels times the factor, cut down to a whole number: 1.15 gives 13.8 and so
    // 13, 1.99 gives 23.88 and so 23. At exactly 1.1 there is still no style sheet.
    const struct {
        qreal factor;
        int pixels; // 0: no style sheet
    } cases[] = { { 0.75, 0 }, { 1.0, 0 }, { 1.1, 0 }, { 1.15, 13 }, { 1.5, 18 }, { 1.99, 23 }, { 2.0, 24 }, { 3.0, 36 } };
    for (const auto& c : cases) {
        const std::optional<QString> styleSheet = DPI::menuStyleSheet(c.factor);
        if (c.pixels == 0) {
            EXPECT_FALSE(styleSheet.has_value()) << c.factor;
            continue;
        }
        EXPECT_EQ(styleSheet,
            std::optional<QString>(QStringLiteral("QMenu, QAction, QMenu::item { font-size: %1px; font-weight: normal; }").arg(c.pixels)))
            << c.factor;
    }
}

TEST(DPI, TheDpiOptionReplacesTheFactorEverywhereAndSaysSoWhenItDiffers)
{
    const QPoint point(1, 1);
    // Read from the real screens, as the DPI objects below see them; rows whose option is missing
    // or ignored have to give this value.
    const qreal screenFactor = DPI::scaleAt(ScreenFacts::all(), point);
    // Zero, negative and non-numeric options are ignored without a critical message. The last row
    // passes the screen's own factor with 17 significant digits, enough to read back the identical
    // double, so the option is valid but changes nothing and is not logged.
    const struct {
        QString option; // empty: not given
        qreal expected;
        bool logged;
    } cases[] = {
        { QString(), screenFactor, false },
        { QStringLiteral("2"), 2.0, true },
        { QStringLiteral("1.5"), 1.5, true },
        { QStringLiteral("0"), screenFactor, false },
        { QStringLiteral("-3"), screenFactor, false },
        { QStringLiteral("big"), screenFactor, false },
        { QString::number(screenFactor, 'g', 17), screenFactor, false },
    };
    for (const auto& c : cases) {
        QStringList arguments { QStringLiteral("halvorn-ambrel") };
        if (!c.option.isEmpty())
            arguments << QStringLiteral("--dpi") << c.option;
        CommandLine commandLine(arguments);
        // In place before the DPI object is made, so that a message from its constructor is
        // counted as well.
        MessageRecorder messages;
        DPI dpi(&commandLine, qApp);
        EXPECT_DOUBLE_EQ(dpi.getDPIScale(point), c.expected) << c.option.toStdString();
        const QStringList critical = messages.messages(QtCriticalMsg);
        if (c.logged) {
            ASSERT_EQ(critical.size(), 1) << c.option.toStdString();
            QString expected;
            // Building the text with QDebug gives the numbers the same format and the same extra
            // blanks between parts as a logged message. QDebug also leaves a blank at the end,
            // which trimmed() takes off.
            QDebug(&expected) << "DPI factor was " << screenFactor << " updated via command line parameter to " << c.expected;
            EXPECT_EQ(critical.first(), expected.trimmed());
        } else {
            EXPECT_TRUE(critical.isEmpty()) << c.option.toStdString() << critical.join('\n').toStdString();
        }

        // The menu's font follows the replaced factor.
        QMenu menu;
        // A sheet of its own shows whether updateQMenu touched the menu: with 1.5 it is replaced
        // by the 18 pixel one, and with a factor up to 1.1 the red one has to survive.
        menu.setStyleSheet(QStringLiteral("QMenu { color: red; }"));
        dpi.updateQMenu(&menu, point);
        const std::optional<QString> styleSheet = DPI::menuStyleSheet(c.expected);
        EXPECT_EQ(menu.styleSheet(), styleSheet.value_or(QStringLiteral("QMenu { color: red; }"))) << c.option.toStdString();
    }
}

TEST(DPI, TheScreenReportListsEveryScreenAndMarksTheOneHoldingThePoint)
{
    // Fields not set for this screen keep the defaults of ScreenFacts, which is where its depth of
    // 24 and its physical 96 dpi in the expected lines come from.
    ScreenFacts left = screen(FIRST, 1, 96);
    left.physicalSize = QSizeF(508, 285.75);
    // The report's labels differ from the field names: "logical size" prints size, 1920x1080 here,
    // while "size" prints availableSize, 1920x1040. The different heights would reveal a mix-up of
    // the two.
    left.size = FIRST.size();
    left.availableGeometry = QRect(0, 0, 1920, 1040);
    left.availableSize = QSize(1920, 1040);
    ScreenFacts right = screen(SECOND, 2, 144);
    right.physicalSize = QSizeF(338.5, 270.9);
    right.size = SECOND.size();
    right.availableGeometry = SECOND;
    right.availableSize = SECOND.size();
    // The X and Y values differ on purpose in the expected output: 144 and 145.5, 120 and 121.
    // Swapped axes would therefore fail the comparison.
    right.logicalDotsPerInchX = 144;
    right.logicalDotsPerInchY = 145.5;
    right.physicalDotsPerInch = 120;
    right.physicalDotsPerInchX = 120;
    right.physicalDotsPerInchY = 121;
    right.depth = 30;
    right.orientation = Qt::PortraitOrientation;

    // The point lies on the right screen, so only the lines of screen 2 carry the mark. The 2
    // passed in is printed as given in the line above the screens.
    const QStringList lines = DPI::screenReport(QStringLiteral("showWindow2"), 2, { left, right }, QPoint(2000, 10));
    // Every screen line: the name, the screen's tag (seven characters after
    // the number), the label with its own blanks, then the values.
    const auto line = [](int screen, bool point, const char* label, const char* values) {
        // Both tags are seven characters long, so the labels line up whether or not a screen is
        // marked.
        return QStringLiteral("showWindow2: Screen %1%2%3 %4")
            .arg(screen)
            .arg(point ? QStringLiteral(": point") : QStringLiteral(":      "))
            .arg(QLatin1String(label))
            .arg(QLatin1String(values));
    };
    const QStringList expected {
        QStringLiteral("===================="),
        QStringLiteral("showWindow2: Screen  point:  QPoint(2000,10)"),
        QStringLiteral("showWindow2: Screen  devicePixelRatio:  2"),
        line(1, false, " physical size      ", "QSizeF(508, 285.75)"),
        line(1, false, " logical size       ", "QSize(1920, 1080)"),
        line(1, false, " available geometry ", "QRect(0,0 1920x1040)"),
        line(1, false, "           geometry ", "QRect(0,0 1920x1080)"),
        line(1, false, "           size     ", "QSize(1920, 1040)"),
        line(1, false, " devicePixelRatio   ", "1"),
        line(1, false, " logicalDotsPerInch ", "96 96 96"),
        line(1, false, " physicalDotsPerInch", "96 96 96"),
        line(1, false, " depth              ", "24"),
        line(1, false, " primaryOrientation ", "Qt::LandscapeOrientation"),
        line(1, false, " orientation        ", "Qt::LandscapeOrientation"),
        line(1, false, " nativeOrientation  ", "Qt::LandscapeOrientation"),
        line(2, true, " physical size      ", "QSizeF(338.5, 270.9)"),
        line(2, true, " logical size       ", "QSize(1280, 1024)"),
        line(2, true, " available geometry ", "QRect(1920,0 1280x1024)"),
        line(2, true, "           geometry ", "QRect(1920,0 1280x1024)"),
        line(2, true, "           size     ", "QSize(1280, 1024)"),
        line(2, true, " devicePixelRatio   ", "2"),
        line(2, true, " logicalDotsPerInch ", "144 144 145.5"),
        line(2, true, " physicalDotsPerInch", "120 120 121"),
        line(2, true, " depth              ", "30"),
        line(2, true, " primaryOrientation ", "Qt::LandscapeOrientation"),
        line(2, true, " orientation        ", "Qt::PortraitOrientation"),
        line(2, true, " nativeOrientation  ", "Qt::LandscapeOrientation"),
        QStringLiteral("===================="),
    };
    // Spot checks of the exact text, blanks included.
    EXPECT_EQ(expected.at(6), QStringLiteral("showWindow2: Screen 1:                 geometry  QRect(0,0 1920x1080)"));
    // Three header lines and twelve lines for screen 1 come first, which puts screen 2's first
    // line at index 15.
    EXPECT_EQ(expected.at(15), QStringLiteral("showWindow2: Screen 2: point physical size       QSizeF(338.5, 270.9)"));
    EXPECT_EQ(lines, expected);

    // Without a point: no point line and no screen marked.
    const QStringList plain = DPI::screenReport(QStringLiteral("onStart"), 1, { left, right }, std::nullopt);
    // Just the point line in the header drops out, so each later line moves up by one and screen 2
    // starts at index 14.
    EXPECT_EQ(plain.size(), expected.size() - 1);
    EXPECT_FALSE(plain.join('\n').contains(QLatin1String("point")));
    EXPECT_EQ(plain.at(14), QStringLiteral("onStart: Screen 2:       physical size       QSizeF(338.5, 270.9)"));
    // No screens: the separators and the ratio line.
    EXPECT_EQ(DPI::screenReport(QStringLiteral("x"), 1, {}, std::nullopt),
        (QStringList { QStringLiteral("===================="), QStringLiteral("x: Screen  devicePixelRatio:  1"),
            QStringLiteral("====================") }));
}
