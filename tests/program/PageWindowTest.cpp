/*
 * Starts the real program on a private X server and judges its main window from outside, through
 * xwininfo, xprop, xdotool and a separate Xlib connection. A WindowSession brings up the display
 * and the publisher first, because the program's environment needs the display name and the
 * publisher's port. The tests then wait for the window to be viewable and, before sending it a key
 * or a close request, for the page's script. Windows are found by title, and comparing X ids tells
 * a hidden window from a recreated one.
 */
#include "ProgramRun.h"
#include "support/PrivateDesktop.h"

#include "foundation/PublisherServices.h"
#include "support/LocalPublisher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// After gtest and Qt: Xlib's macros would break their headers.
#include "support/WindowCloseRequest.h"

#include <memory>

namespace {

// The quoted titles in the tests below repeat this text, so a change here has to be made there
// too.
const QString WINDOW_NAME = QStringLiteral("Halvorn Ambrel");

// The program on a private X server (with a tray when asked, and no window
// manager), fed by a local publisher.
struct WindowSession {
    // Members are destroyed in reverse order: the program is stopped first, while its home,
    // publisher and display still exist.
    PrivateDesktop desktop;
    LocalPublisher publisher;
    QTemporaryDir home;
    std::unique_ptr<ProgramRun> program;

    // On false, program is still null, so callers assert the result before they use it. True does
    // not mean that the window is up; waitViewable tells that.
    bool start(const QString& programPath, const QStringList& arguments, bool withTray)
    {
        if (!desktop.start(withTray) || !publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys")))
            return false;
        program = std::make_unique<ProgramRun>(home.path(), programPath);
        // Must come before start, which hands the environment to the process.
        configure(*program);
        program->start(arguments);
        return true;
    }

    void configure(ProgramRun& run) const
    {
        const QString server = QStringLiteral("http://127.0.0.1:%1").arg(publisher.port());
        run.environment().insert(QStringLiteral("DISPLAY"), desktop.display());
        run.useServicesAt(server);
    }

    bool viewable() const { return desktop.isViewable(WINDOW_NAME); }
    bool waitViewable(bool expected = true) const
    {
        return waitUntilPaced([&] { return viewable() == expected; }, 120000, 50);
    }
    // The page has loaded its script.
    bool waitPage() const { return program->waitForLog(QStringLiteral("qrc://ui/index.js"), 60000); }

    // Asked afresh at each call, and answered for an unmapped window too, which the hide test
    // relies on. A line with "Window id: 0x1a00007" gives 27262983; no match gives 0.
    unsigned long windowId() const
    {
        const QString info = desktop.run(QStringLiteral("xwininfo"), { QStringLiteral("-name"), WINDOW_NAME });
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info);
        return match.hasMatch() ? match.captured(1).toULong(nullptr, 16) : 0;
    }
    QString xprop(const QString& property = QString()) const
    {
        QStringList arguments { QStringLiteral("-id"), QString::number(windowId()) };
        if (!property.isEmpty())
            arguments << property;
        return desktop.run(QStringLiteral("xprop"), arguments);
    }
    int developerToolsWindows() const
    {
        int count = 0;
        // The size is matched along with the title. The space before it and the plus after it keep
        // out sizes such as 1800x600 or 800x6000.
        for (const QString& line : desktop.windowTree().split(QLatin1Char('\n')))
            count += line.contains(QLatin1String("\"Developer tools\"")) && line.contains(QLatin1String(" 800x600+")) ? 1 : 0;
        return count;
    }
};

// A connection of the test's own to the private X server.
class XConnection {
public:
    // A failed connection leaves a null display, so check get() before calling the other methods.
    explicit XConnection(const QString& display)
        : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
    {
    }
    ~XConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }

    // The items of a format-32 property.
    QVector<long> longs(unsigned long window, const char* property) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        QVector<long> items;
        // Reads up to 1 << 20 items, well above the 66822 of the icon property, and leaves the
        // property in place. A missing property or another format gives an empty list.
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, True), 0, 1 << 20, False, AnyPropertyType, &type,
                &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            // Xlib hands out format-32 items as longs, 8 bytes each on 64-bit Linux, so reading
            // them as 32-bit integers would split every item in two.
            const long* values = reinterpret_cast<const long*>(data);
            items = QVector<long>(values, values + count);
        }
        // Xlib can return data in another format as well, so this is freed whether or not it was
        // copied.
        if (data)
            XFree(data);
        return items;
    }

    // What a window manager sends when the user closes a window.
    void requestClose(unsigned long window) const { requestWindowClose(m_display, window); }

private:
    Display* m_display;
};

} // namespace

TEST(PageWindow, TheShownWindowHasItsNameClassDecorationsIconAndAFixedSizeAtEachScale)
{
    // At 1.5 the width is 440 * 1.5 = 660. The height would be 1050, more than the screen's 1024,
    // and 972 is expected instead.
    const struct {
        const char* dpi; // null: not given
        QSize size; // on the private 1280 x 1024 screen
    } cases[] = {
        { nullptr, QSize(440, 700) },
        { "1.5", QSize(660, 972) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi ? c.dpi : "no dpi option");
        WindowSession session;
        ASSERT_TRUE(session.start(QStringLiteral(AMBREL_PROGRAM),
            c.dpi ? QStringList { QStringLiteral("--dpi"), QString::fromLatin1(c.dpi) } : QStringList(), false));
        ASSERT_TRUE(session.waitViewable()) << session.desktop.windowTree().toStdString() << session.program->diagnostics().toStdString();
        // The size is polled, since a window that is already viewable may still be resized.
        ASSERT_TRUE(waitUntilPaced(
            [&] { return session.desktop.windowGeometry(QStringLiteral("\"Halvorn Ambrel\"")).size() == c.size; }, 30000, 50))
            << session.desktop.windowTree().toStdString();

        const QString properties = session.xprop();
        EXPECT_TRUE(properties.contains(QLatin1String("WM_NAME(STRING) = \"Halvorn Ambrel\""))) << properties.left(3000).toStdString();
        EXPECT_TRUE(properties.contains(QLatin1String("WM_CLASS(STRING) = \"Halvorn Ambrel\", \"halvorn-ambrel\"")));
        // The flags 0x2 say that only the decorations field counts, and 0x1 in that field asks for
        // all decorations.
        EXPECT_TRUE(properties.contains(QLatin1String("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x1, 0x0, 0x0")));
        const QString hints = session.xprop(QStringLiteral("WM_NORMAL_HINTS"));
        // Equal minimum and maximum sizes are what makes the window fixed, so both hints must name
        // the same size.
        const QString size = QStringLiteral("%1 by %2").arg(c.size.width()).arg(c.size.height());
        EXPECT_TRUE(hints.contains(QStringLiteral("program specified minimum size: ") + size)) << hints.toStdString();
        EXPECT_TRUE(hints.contains(QStringLiteral("program specified maximum size: ") + size)) << hints.toStdString();

        // Three icons, 16, 32 and 256 pixels square, each its size then its pixels.
        XConnection x(session.desktop.display());
        ASSERT_TRUE(x.get());
        const QVector<long> icon = x.longs(session.windowId(), "_NET_WM_ICON");
        // (2 + 256) + (2 + 1024) + (2 + 65536) = 66822. This is an assertion because the reads
        // below index into the list.
        ASSERT_EQ(icon.size(), 66822);
        EXPECT_EQ(icon.mid(0, 2), (QVector<long> { 16, 16 }));
        EXPECT_EQ(icon.mid(2 + 256, 2), (QVector<long> { 32, 32 }));
        EXPECT_EQ(icon.mid(2 + 256 + 2 + 1024, 2), (QVector<long> { 256, 256 }));
        // The middle of the large image is opaque logo, its corner transparent
        // (each pixel is the low 32 bits of its item).
        const int large = 2 + 256 + 2 + 1024 + 2;
        // Without the mask, a sign-extended item such as 0xffffffffff000000 would give
        // 0xffffffffff instead of 0xff.
        const auto alpha = [&icon](int item) { return (static_cast<unsigned long>(icon.at(item)) & 0xffffffffu) >> 24; };
        // Row 128, column 128 of the large image.
        EXPECT_EQ(alpha(large + 128 * 256 + 128), 0xffu);
        EXPECT_EQ(alpha(large), 0u);
    }
}

TEST(PageWindow, F12OpensOneDeveloperToolsWindowInASnapshotAndNoneInARelease)
{
    const struct {
        const char* program;
        int windows;
    } cases[] = {
        { AMBREL_SNAPSHOT_PROGRAM, 1 },
        { AMBREL_PROGRAM, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        WindowSession session;
        ASSERT_TRUE(session.start(QString::fromLatin1(c.program), {}, false));
        ASSERT_TRUE(session.waitViewable()) << session.desktop.windowTree().toStdString() << session.program->diagnostics().toStdString();
        ASSERT_TRUE(session.waitPage()) << session.program->diagnostics().toStdString();
        const QRect window = session.desktop.windowGeometry(QStringLiteral("\"Halvorn Ambrel\""));
        // With no window manager nothing else hands out the focus, so it is set explicitly; --sync
        // holds the key back until the window has it.
        session.desktop.run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(window.center().x()), QString::number(window.center().y()),
                QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(session.windowId()), QStringLiteral("key"),
                QStringLiteral("F12") });
        // The press and the release each ask; the second finds the window open.
        const bool opened = waitUntil([&] { return session.developerToolsWindows() > 0; }, c.windows > 0 ? 60000 : 5000);
        // Where no window is expected, the wait runs its full 5 seconds before absence is
        // accepted.
        EXPECT_EQ(opened, c.windows > 0) << session.desktop.windowTree().toStdString();
        // The wait stops at the first window seen, so this count is what notices a second one.
        EXPECT_EQ(session.developerToolsWindows(), c.windows) << session.desktop.windowTree().toStdString();
    }
}

TEST(PageWindow, ACloseRequestOnlyHidesTheWindowUntilQuitEndsTheProgram)
{
    WindowSession session;
    ASSERT_TRUE(session.start(QStringLiteral(AMBREL_PROGRAM), {}, true));
    ASSERT_TRUE(session.waitViewable()) << session.desktop.windowTree().toStdString() << session.program->diagnostics().toStdString();
    ASSERT_TRUE(session.waitPage()) << session.program->diagnostics().toStdString();
    const unsigned long window = session.windowId();
    XConnection x(session.desktop.display());
    ASSERT_TRUE(x.get());

    x.requestClose(window);
    ASSERT_TRUE(session.waitViewable(false));
    // This line is logged when quitting closes the window, as checked at the end, so its absence
    // here shows that the request was not handled as a close.
    EXPECT_FALSE(session.program->log().contains(QLatin1String("Forcibly closing window")));
    // The same window, unmapped, not destroyed.
    EXPECT_EQ(session.windowId(), window);

    // A bare second start shows it again.
    ProgramRun second(session.home.path());
    // The same home and display let the second start find the running program.
    session.configure(second);
    second.startBare();
    // The second process must end by itself, leaving the first to show its window.
    ASSERT_TRUE(second.waitForExit());
    ASSERT_TRUE(session.waitViewable());
    EXPECT_EQ(session.windowId(), window);

    // Quitting from the tray menu closes it for good.
    ASSERT_TRUE(session.desktop.openTrayMenu()) << session.desktop.windowTree().toStdString();
    // In a menu with nothing selected, Up goes to the last entry. The test relies on that entry
    // being the one that quits.
    session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForExit(60000));
    EXPECT_FALSE(session.program->crashed()) << session.program->diagnostics().toStdString();
    // If the leak checker itself broke down at exit, exitCode takes the program's status from its
    // log.
    EXPECT_EQ(session.program->exitCode(), 0);
    EXPECT_TRUE(session.program->log().contains(QLatin1String("Forcibly closing window")));
}
