/*
 * Checks the pure geometry of placing the window, with made-up screens and no real display.
 * hintPoint turns a tray icon's rectangle into a point, defaultLocation picks a screen corner when
 * there is no such point, and place turns either into a window rectangle inside the screen's
 * available area. The expected values follow QRect, whose right and bottom are the last pixels
 * inside: 1919 for a width of 1920. Some rules depend on the platform, which the tests override
 * case by case. The last two tests add the window manager's frame.
 */
#include "WindowPlacement.h"

#include "support/MessageRecorder.h"
#include "support/ScopedPlatformOverride.h"

#include <gtest/gtest.h>

namespace {
using Screen = WindowPlacement::Screen;

// Its right() is 1919 and its bottom() 1079; the expected corners and edges below are built on
// these.
const QRect FULL_HD(0, 0, 1920, 1080);
// The first rectangle is the whole screen, the second the area that panels leave available.
const Screen NO_PANEL { FULL_HD, FULL_HD };
const Screen BOTTOM_PANEL { FULL_HD, QRect(0, 0, 1920, 1040) };
const Screen TOP_PANEL { FULL_HD, QRect(0, 24, 1920, 1056) };
const Screen LEFT_PANEL { FULL_HD, QRect(48, 0, 1872, 1080) };
const Screen RIGHT_PANEL { FULL_HD, QRect(0, 0, 1872, 1080) };
// Starts at x 1920, right after the first screen, and ends at 3199, so the two share no pixel.
const Screen SECOND_SCREEN { QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024) };
// A 1440 x 900 screen under a 25 pixel menu bar.
const Screen MENU_BAR { QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875) };
// An available area reaching past the screen covers all its corners.
const Screen OVERSIZED_AREA { FULL_HD, QRect(-10, -10, 1940, 1100) };
} // namespace

// Width is 440 times the scale. Height is 700 times the scale, at most 95 % of the available
// height but at least 330 times the scale. A window that would cross an edge is moved to 8 pixels
// inside it.
TEST(WindowPlacement, SizeFollowsTheScaleAndTheAvailableHeightAndStaysEightPixelsInside)
{
    // The first row traced: 1919 + 440 crosses the right edge, so x = 1919 - 8 - 440 = 1471, and y
    // = 0 + 8. Under the bottom panel y = 1039 - 8 - 700 = 331. In the row where the minimum wins,
    // 95 % of 600 is 570, less than 2 * 330 = 660, so the window is taller than the area; the top
    // edge then decides, and y stays 8.
    const struct {
        const char* name;
        QList<Screen> screens;
        QPoint point;
        qreal scale;
        QRect expected;
    } cases[] = {
        { "default corner of a screen without panel", { NO_PANEL }, QPoint(1919, 0), 1.0, QRect(1471, 8, 440, 700) },
        { "under a bottom tray icon", { BOTTOM_PANEL }, QPoint(1892, 1067), 1.0, QRect(1471, 331, 440, 700) },
        { "95 % of a 600 pixel high area", { { QRect(0, 0, 800, 600), QRect(0, 0, 800, 600) } }, QPoint(799, 0), 1.0,
            QRect(351, 8, 440, 570) },
        { "scale 2 on an 800 pixel high area", { { QRect(0, 0, 1600, 800), QRect(0, 0, 1600, 800) } }, QPoint(1599, 0), 2.0,
            QRect(711, 8, 880, 760) },
        { "scale 2 on a 600 pixel high area: the minimum wins", { { QRect(0, 0, 1600, 600), QRect(0, 0, 1600, 600) } }, QPoint(1599, 0),
            2.0, QRect(711, 8, 880, 660) },
        { "scale 1.5 cut to whole pixels", { { QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024) } }, QPoint(1279, 0), 1.5,
            QRect(611, 8, 660, 972) },
        { "95 % of 601 pixels cut down", { { QRect(0, 0, 800, 601), QRect(0, 0, 800, 601) } }, QPoint(799, 0), 1.0,
            QRect(351, 8, 440, 570) },
        { "under a top tray icon", { { QRect(0, 0, 1280, 1024), QRect(0, 24, 1280, 1000) } }, QPoint(1261, 21), 1.0,
            QRect(831, 32, 440, 700) },
        { "a point near the left panel moves right of it", { LEFT_PANEL }, QPoint(10, 500), 1.0, QRect(56, 371, 440, 700) },
        { "the second screen's own area", { NO_PANEL, SECOND_SCREEN }, QPoint(3199, 0), 1.0, QRect(2751, 8, 440, 700) },
        { "a point in the middle stays", { NO_PANEL }, QPoint(300, 200), 1.0, QRect(300, 200, 440, 700) },
        { "touching the right edge counts as crossing it", { NO_PANEL }, QPoint(1479, 200), 1.0, QRect(1471, 200, 440, 700) },
        { "at scale 1.5 under a bottom tray icon", { BOTTOM_PANEL }, QPoint(1892, 1067), 1.5, QRect(1251, 43, 660, 988) },
    };
    // For the row that touches the edge, 1479 + 440 is exactly 1919, the area's right(), and that
    // already moves the window to 1471.
    for (const auto& c : cases)
        EXPECT_EQ(WindowPlacement(c.screens, 0).place(c.point, c.scale), c.expected) << c.name;
}

// A missing rectangle is an ordinary case and stays silent; an inverted one, or one across two
// screens, gives no point and one info line.
TEST(WindowPlacement, TheHintIsTheMiddleOfTheIconsBottomEdgeUnlessTheRectangleIsUnusable)
{
    const WindowPlacement placement({ NO_PANEL, SECOND_SCREEN }, 0);
    // Rectangles are written by their two corners, both inside. The first icon spans 1880 to 1903,
    // whose middle 1891.5 rounds up to 1892, and the point keeps the bottom row, 1067.
    const struct {
        const char* name;
        std::optional<QRect> icon;
        std::optional<QPoint> expected;
        const char* logged;
    } cases[] = {
        { "bottom-right icon", QRect(QPoint(1880, 1044), QPoint(1903, 1067)), QPoint(1892, 1067), nullptr },
        { "even width rounds half up", QRect(QPoint(10, 0), QPoint(13, 23)), QPoint(12, 23), nullptr },
        { "one pixel", QRect(QPoint(5, 5), QPoint(5, 5)), QPoint(5, 5), nullptr },
        { "icon on the second screen", QRect(QPoint(2000, 0), QPoint(2023, 23)), QPoint(2012, 23), nullptr },
        { "no rectangle", std::nullopt, std::nullopt, nullptr },
        { "right above left", QRect(QPoint(30, 0), QPoint(10, 20)), std::nullopt, " is invalid" },
        { "bottom above top", QRect(QPoint(10, 30), QPoint(30, 10)), std::nullopt, " is invalid" },
        { "across two screens", QRect(QPoint(1910, 0), QPoint(1933, 23)), std::nullopt, " is on several screens" },
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so the count of lines covers this call alone.
        MessageRecorder messages;
        EXPECT_EQ(placement.hintPoint(c.icon), c.expected) << c.name;
        const QStringList lines = messages.messages(QtInfoMsg);
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1) << c.name;
            EXPECT_TRUE(lines.first().startsWith(QLatin1String("Point are not consistent. Hint rect ")));
            EXPECT_TRUE(lines.first().endsWith(QLatin1String(c.logged))) << lines.first().toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.name;
        }
    }
}

TEST(WindowPlacement, TheDefaultLocationIsTheCornerAPanelCoversOnThePointersScreen)
{
    // The corner is a pixel of the whole screen, not of the available area, so it may lie under
    // the panel; place moves the window inside later. These rows run without a platform override,
    // and for the panel at the right Windows would give the bottom corner instead.
    const struct {
        const char* name;
        QList<Screen> screens;
        QPoint pointer;
        QPoint expected;
    } cases[] = {
        { "no panel", { NO_PANEL }, QPoint(500, 500), QPoint(1919, 0) },
        { "panel at the top", { TOP_PANEL }, QPoint(500, 500), QPoint(1919, 0) },
        { "panel at the bottom", { BOTTOM_PANEL }, QPoint(500, 500), QPoint(1919, 1079) },
        { "panel at the left only", { LEFT_PANEL }, QPoint(500, 500), QPoint(0, 1079) },
        { "panel at the right", { RIGHT_PANEL }, QPoint(500, 500), QPoint(1919, 0) },
        { "a one pixel panel at the bottom", { { FULL_HD, QRect(0, 0, 1920, 1079) } }, QPoint(1, 1), QPoint(1919, 1079) },
        { "pointer on the second screen", { BOTTOM_PANEL, SECOND_SCREEN }, QPoint(2500, 10), QPoint(3199, 0) },
        { "pointer on the first of two", { BOTTOM_PANEL, SECOND_SCREEN }, QPoint(100, 10), QPoint(1919, 1079) },
        { "pointer off every screen: the primary", { LEFT_PANEL, SECOND_SCREEN }, QPoint(-50, -50), QPoint(0, 1079) },
    };
    // A pointer on no screen falls back to the first entry, here the one with the left panel,
    // hence (0, 1079).
    for (const auto& c : cases)
        EXPECT_EQ(WindowPlacement(c.screens, 0).defaultLocation(c.pointer), c.expected) << c.name;
}

TEST(WindowPlacement, TheWholeRuleFromTrayIconToWindowAtScalesOneToTwo)
{
    // Tray icon at the bottom-right under a 40 pixel panel, scales 1, 1.5, 2.
    const WindowPlacement placement({ BOTTOM_PANEL }, 0);
    // The same hint serves all scales: it is worked out from the icon alone, and the scale enters
    // only in place.
    const std::optional<QPoint> hint = placement.hintPoint(QRect(QPoint(1880, 1044), QPoint(1903, 1067)));
    ASSERT_TRUE(hint.has_value());
    const struct {
        qreal scale;
        QRect expected;
    } cases[] = {
        { 1.0, QRect(1471, 331, 440, 700) },
        { 1.5, QRect(1251, 43, 660, 988) },
        { 2.0, QRect(1031, 43, 880, 988) },
    };
    // From 1.5 on the height is capped: 95 % of 1040 is 988, below 1050 and 1400, so y = 1039 - 8
    // - 988 = 43 at both scales, while x still moves left as the width grows.
    for (const auto& c : cases) {
        const QRect window = placement.place(*hint, c.scale);
        EXPECT_EQ(window, c.expected) << c.scale;
        EXPECT_TRUE(BOTTOM_PANEL.available.contains(window)) << c.scale;
    }
}

TEST(WindowPlacement, TheDefaultCornerPerPlatform)
{
    // Windows differs in two cases: with a panel at the right it takes the bottom corner, and when
    // no tested corner is covered it falls back to the bottom right, where Linux and macOS take
    // the top right.
    const struct {
        const char* name;
        OS::Platform platform;
        Screen screen;
        QPoint expected;
    } cases[] = {
        { "Windows, no panel", OS::Platform::Windows, NO_PANEL, QPoint(1919, 0) },
        { "Windows, taskbar at the bottom", OS::Platform::Windows, BOTTOM_PANEL, QPoint(1919, 1079) },
        { "Windows, taskbar at the top", OS::Platform::Windows, TOP_PANEL, QPoint(1919, 0) },
        { "Windows, taskbar at the left", OS::Platform::Windows, LEFT_PANEL, QPoint(0, 1079) },
        { "Windows, taskbar at the right", OS::Platform::Windows, RIGHT_PANEL, QPoint(1919, 1079) },
        { "Windows, no tested corner covered", OS::Platform::Windows, OVERSIZED_AREA, QPoint(1919, 1079) },
        { "Linux, panel at the right", OS::Platform::Linux, RIGHT_PANEL, QPoint(1919, 0) },
        { "Linux, no tested corner covered", OS::Platform::Linux, OVERSIZED_AREA, QPoint(1919, 0) },
        { "macOS, panel at the right", OS::Platform::Mac, RIGHT_PANEL, QPoint(1919, 0) },
        { "macOS, menu bar", OS::Platform::Mac, MENU_BAR, QPoint(1439, 0) },
    };
    for (const auto& c : cases) {
        // The override must be in place before defaultLocation is called and lasts for this round
        // only.
        const ScopedPlatformOverride platform(c.platform);
        EXPECT_EQ(WindowPlacement({ c.screen }, 0).defaultLocation(QPoint(500, 500)), c.expected) << c.name;
    }
}

// On macOS half the window's width is taken off the hint before the edges are checked; on Linux
// and Windows the hint is the window's left edge.
TEST(WindowPlacement, OnMacOSTheWindowIsCentredUnderTheIcon)
{
    // The icon from 700 to 721 gives the hint x 711. On macOS that is 711 - 220 = 491, or 711 -
    // 440 = 271 at scale 2. Near the left edge 21 - 220 is negative and becomes 8; near the right
    // edge 1411 - 220 = 1191 would cross, so x = 1439 - 8 - 440 = 991. The y is 25 + 8 = 33
    // throughout.
    const struct {
        const char* name;
        OS::Platform platform;
        QRect icon;
        qreal scale;
        QRect expected;
    } cases[] = {
        { "macOS, icon in the middle of the menu bar", OS::Platform::Mac, QRect(QPoint(700, 0), QPoint(721, 21)), 1.0,
            QRect(491, 33, 440, 700) },
        { "macOS, at scale 2", OS::Platform::Mac, QRect(QPoint(700, 0), QPoint(721, 21)), 2.0, QRect(271, 33, 880, 831) },
        { "macOS, icon near the left edge", OS::Platform::Mac, QRect(QPoint(10, 0), QPoint(31, 21)), 1.0, QRect(8, 33, 440, 700) },
        { "macOS, icon near the right edge", OS::Platform::Mac, QRect(QPoint(1400, 0), QPoint(1421, 21)), 1.0, QRect(991, 33, 440, 700) },
        { "Linux, icon in the middle", OS::Platform::Linux, QRect(QPoint(700, 0), QPoint(721, 21)), 1.0, QRect(711, 33, 440, 700) },
        { "Windows, icon in the middle", OS::Platform::Windows, QRect(QPoint(700, 0), QPoint(721, 21)), 1.0, QRect(711, 33, 440, 700) },
    };
    const WindowPlacement placement({ MENU_BAR }, 0);
    for (const auto& c : cases) {
        const ScopedPlatformOverride platform(c.platform);
        const std::optional<QPoint> hint = placement.hintPoint(c.icon);
        ASSERT_TRUE(hint.has_value()) << c.name;
        EXPECT_EQ(placement.place(*hint, c.scale), c.expected) << c.name;
    }
    // The worked example of the bottom-right tray icon places the same on every platform.
    for (const OS::Platform platform : { OS::Platform::Linux, OS::Platform::Windows, OS::Platform::Mac }) {
        const ScopedPlatformOverride override(platform);
        // Centred or not, the window would cross the right edge from here, and the same correction
        // sets x to 1471.
        EXPECT_EQ(WindowPlacement({ BOTTOM_PANEL }, 0).place(QPoint(1892, 1067), 1.0), QRect(1471, 331, 440, 700))
            << static_cast<int>(platform);
    }
}

// The window manager's frame (here a 20 pixel title bar and 1 pixel sides)
// lies inside the work area as a whole: the title bar never under a panel.
TEST(WindowPlacement, TheFrameAroundTheWindowLiesInsideTheWorkArea)
{
    // The margins are left, top, right and bottom, so the frame adds 2 pixels to the width and 21
    // to the height.
    const QMargins frame(1, 20, 1, 1);
    // Edges are checked against the outer size of 442 x 721: x = 1919 - 8 - 442 = 1469. In the
    // short area the frame's height comes off before the 95 % is taken: 576 - 21 = 555 gives 527,
    // and 527 + 21 = 548.
    const struct {
        const char* name;
        Screen screen;
        QPoint point;
        qreal scale;
        QRect expected; // the frame's outer rectangle
    } cases[] = {
        { "under a top tray icon", TOP_PANEL, QPoint(1892, 23), 1.0, QRect(1469, 32, 442, 721) },
        { "under a bottom tray icon", BOTTOM_PANEL, QPoint(1892, 1067), 1.0, QRect(1469, 310, 442, 721) },
        { "at the left panel", LEFT_PANEL, QPoint(10, 10), 1.0, QRect(56, 10, 442, 721) },
        { "a short area shortens the window, not the frame", { QRect(0, 0, 800, 600), QRect(0, 24, 800, 576) }, QPoint(799, 23), 1.0,
            QRect(349, 32, 442, 548) },
    };
    for (const auto& c : cases) {
        const QRect outer = WindowPlacement({ c.screen }, 0).place(c.point, c.scale, frame);
        EXPECT_EQ(outer, c.expected) << c.name;
        EXPECT_TRUE(c.screen.available.contains(outer)) << c.name;
        // The frame is added around the window and not taken out of it: the inner width stays 440.
        EXPECT_EQ(outer.marginsRemoved(frame).width(), 440) << c.name;
    }
}

// A request to move the window is read by the window manager as the frame's
// corner or as the window's own: where the frame landed tells which, and a
// frame at neither place (the request not acted on yet) tells nothing.
TEST(WindowPlacement, WhereTheFrameLandedTellsHowTheWindowManagerReadsTheAskedCorner)
{
    const QMargins frame(1, 20, 1, 1);
    const QPoint asked(829, 32);
    // With the margins 1 and 20, a window corner at (829, 32) puts the frame at (828, 12), and the
    // shift is the difference. A QPoint() here is a known shift of zero, quite unlike nullopt,
    // which means that nothing can be told yet. Without a frame both readings coincide, so the
    // shift is zero.
    const struct {
        const char* name;
        QPoint landed;
        QMargins frame;
        std::optional<QPoint> shift;
    } cases[] = {
        { "the frame's corner (north-west gravity)", asked, frame, QPoint() },
        { "the window's corner (static gravity)", QPoint(828, 12), frame, QPoint(1, 20) },
        { "no frame at all", asked, QMargins(), QPoint() },
        { "elsewhere: not moved yet", QPoint(300, 200), frame, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::askedPointShift(asked, c.landed, c.frame), c.shift);
    }
}
