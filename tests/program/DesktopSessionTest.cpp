#include "NotificationWatch.h"
#include "PageImages.h"
#include "ProgramRun.h"
#include "WindowPlacement.h"
#include "support/PrivateDesktop.h"

#include "account/HVPrivacyPolicy.h"
#include "foundation/Constants.h"
#include "foundation/JavaPreferences.h"
#include "foundation/PublisherServices.h"
#include "support/ChooserUser.h"
#include "support/LocalPublisher.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <csignal>
#include <functional>
#include <optional>

// The built-in agreement's version, from the comment on its first line. Its
// resource lives in a static library, which keeps it only when it is named
// (and the naming must stay outside any namespace).
static QString builtInAgreementVersion()
{
    Q_INIT_RESOURCE(agreement);
    QFile agreement(HVPrivacyPolicy::BUNDLED_AGREEMENT);
    if (!agreement.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(agreement.readLine()).remove(QStringLiteral("<!--")).remove(QStringLiteral("-->")).trimmed();
}

namespace {

const QString WINDOW_NAME = QStringLiteral("Halvorn Ambrel");
const QString PAGE_WINDOW = QStringLiteral("\"Halvorn Ambrel\"");
const QString WINDOW_SHOWN = QStringLiteral("Action: Show Window");

// The log's lines on where the window was placed and why, which the end of
// a busy log no longer holds.
QString placementLines(const ProgramRun& run)
{
    QStringList lines;
    for (const QString& line : run.log().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("showWindow2")) || line.contains(QLatin1String("Show window at"))
            || line.contains(QLatin1String("Place window at")) || line.contains(QLatin1String("Hint point"))
            || line.contains(QLatin1String("Point are")))
            lines << line;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The program on a private desktop with a tray, fed by a local publisher.
struct DesktopSession {
    PrivateDesktop desktop;
    LocalPublisher publisher;
    QTemporaryDir home;
    std::unique_ptr<ProgramRun> program;

    bool start(const QStringList& arguments = {}, bool withTray = true, bool withWindowManager = false)
    {
        if (!desktop.start(withTray, withWindowManager) || !publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys")))
            return false;
        program = std::make_unique<ProgramRun>(home.path());
        configure(*program);
        program->start(arguments);
        return true;
    }

    void configure(ProgramRun& run) const
    {
        const QString server = QStringLiteral("http://127.0.0.1:%1").arg(publisher.port());
        run.environment().insert(QStringLiteral("DISPLAY"), desktop.display());
        // The system's shared data (the MIME database, icon themes), which
        // the test process hides from itself: without it the folder chooser's
        // toolkit cannot load its icons and aborts.
        run.environment().insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
        // The toolkit keeps what it remembers of the chooser in memory, not in
        // the settings service of the session bus, which writes outside HOME.
        run.environment().insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        run.useServicesAt(server);
    }

    QString settingsPath() const { return home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel/.settings.json")); }
    QJsonObject savedSettings() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    // What an earlier run left: these settings, and the user's consent to
    // the agreement, so that no consent prompt holds the page's keys.
    bool prepareEarlierRun(const QByteArray& settings) const
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QFile file(settingsPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            return false;
        ScopedEnvironment environment;
        environment.set("HOME", QFile::encodeName(home.path()));
        const QString version = builtInAgreementVersion();
        return !version.isEmpty() && JavaPreferences::write(PREFERENCES_PATH, PRIVACY_POLICY_SETTINGS_VERSION_KEY, version);
    }

    bool windowViewable() const { return desktop.isViewable(WINDOW_NAME); }
    bool windowShown() const
    {
        return waitUntilPaced([this] { return desktop.isViewable(WINDOW_NAME); }, 120000, 50);
    }

    // Clicks the tray icon with a mouse button.
    void clickTrayIcon(int button) const
    {
        const QRect icon = desktop.trayIconGeometry();
        desktop.run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()), QStringLiteral("click"),
                QString::number(button) });
    }

    // The engine may replace the first window it maps, so the page window
    // is looked up each time.
    unsigned long pageWindow() const { return desktop.windowNamed(WINDOW_NAME); }
    QImage pageImage() const { return grabWindow(desktop, pageWindow()); }

    // Gives the page window the keyboard and runs xdotool commands there.
    void inPage(const QStringList& commands) const
    {
        desktop.run(QStringLiteral("xdotool"),
            QStringList { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(pageWindow()) } + commands);
    }
    // Presses keys in the page (xdotool key names).
    void pressInPage(const QStringList& keys) const { inPage(QStringList { QStringLiteral("key") } + keys); }

    // Clicks the header's settings button once the page shows the tool list,
    // and waits for the settings screen to replace the list. The focus stays
    // on that button, where a Tab walk then begins.
    bool openSettings() const
    {
        const auto grab = [this] { return pageImage(); };
        QImage list;
        if (!waitForImage(
                grab, [](const QImage& image) { return toolsShown(image).size() >= 3; }, 120000, &list))
            return false;
        const QPoint button = desktop.windowGeometry(PAGE_WINDOW).topLeft() + settingsButton(list);
        inPage({ QStringLiteral("mousemove"), QString::number(button.x()), QString::number(button.y()), QStringLiteral("click"),
            QStringLiteral("1") });
        return waitForImage(
            grab, [](const QImage& screen) { return !screen.isNull() && toolsShown(screen).isEmpty(); }, 60000);
    }

    bool feedsFetched() const
    {
        return waitUntil(
            [this] {
                for (const QJsonValue& request : publisher.requests())
                    if (request.toObject().value(QStringLiteral("path")).toString().contains(QLatin1String("feed")))
                        return true;
                return false;
            },
            30000);
    }
};

// Positions of texts in the log, in order; -1 for a missing one.
bool appearInOrder(const QString& log, const QStringList& texts)
{
    int from = 0;
    for (const QString& text : texts) {
        from = log.indexOf(text, from);
        if (from < 0)
            return false;
    }
    return true;
}

// A client of the test's own on the X server that asks for key combinations
// on the root window. The server refuses a combination that another client
// holds, so a grab that succeeds shows the combination free.
class RootKeyGrab {
public:
    explicit RootKeyGrab(const QString& display)
        : m_display(XOpenDisplay(display.toLocal8Bit().constData()))
    {
    }
    ~RootKeyGrab()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    RootKeyGrab(const RootKeyGrab&) = delete;
    RootKeyGrab& operator=(const RootKeyGrab&) = delete;

    bool grab(KeySym key, unsigned int modifiers)
    {
        if (!m_display)
            return false;
        refused = false;
        const auto previous = XSetErrorHandler(recordRefusal);
        XGrabKey(m_display, XKeysymToKeycode(m_display, key), modifiers, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return !refused;
    }

    // Waits for a press of a grabbed combination to reach this client.
    bool waitForPress()
    {
        return m_display
            && waitUntil(
                [this] {
                    while (XPending(m_display)) {
                        XEvent event;
                        XNextEvent(m_display, &event);
                        if (event.type == KeyPress)
                            return true;
                    }
                    return false;
                },
                30000);
    }

private:
    static int recordRefusal(Display*, XErrorEvent* error)
    {
        refused = refused || error->error_code == BadAccess;
        return 0;
    }
    static inline bool refused = false;

    Display* m_display;
};

} // namespace

TEST(DesktopSession, ShowsTheWindowAndTheTrayIconAndQuitsFromTheTrayMenu)
{
    DesktopSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.windowShown()) << session.desktop.windowTree().toStdString();
    // The tree is read by a tool that a busy server can keep waiting: give it
    // a few reads before judging the size.
    QRect window;
    EXPECT_TRUE(waitUntilPaced(
        [&] {
            window = session.desktop.windowGeometry(PAGE_WINDOW);
            return window.size() == QSize(440, 700);
        },
        30000, 50))
        << window.width() << "x" << window.height();
    ASSERT_TRUE(waitUntilPaced([&] { return session.desktop.trayIconGeometry().isValid(); }, 30000, 50))
        << session.desktop.windowTree().toStdString();
    EXPECT_TRUE(session.feedsFetched());
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("qrc://ui/index.js")));

    // The window came up at start-up: a first click hides it, the next one
    // shows it again.
    session.clickTrayIcon(1);
    ASSERT_TRUE(waitUntilPaced([&] { return !session.desktop.isViewable(WINDOW_NAME); }, 30000, 50));
    // A person's second click: a click right after a hide may be taken as
    // part of it.
    QTest::qWait(500);
    session.clickTrayIcon(1);
    ASSERT_TRUE(session.windowShown());

    // The menu's last command quits.
    ASSERT_TRUE(session.desktop.openTrayMenu()) << session.desktop.windowTree().toStdString();
    session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForExit(60000));
    EXPECT_FALSE(session.program->crashed());
    EXPECT_EQ(session.program->exitCode(), 0);
    const QString log = session.program->log();
    EXPECT_TRUE(appearInOrder(log,
        { QStringLiteral("Shutting down the UI"), QStringLiteral("Forcibly closing window"), QStringLiteral("Done"),
            QStringLiteral("Shutting down CEF"), QStringLiteral("Application will exit now.") }))
        << log.right(3000).toStdString();
    // A normal run says nothing on standard error: the browser side's lines,
    // the first of them logged before the browser starts, are in its log.
    EXPECT_EQ(session.program->standardError(), QString());
    QFile browserLog(QFileInfo(session.program->logPath()).dir().filePath(QStringLiteral("cef.log")));
    EXPECT_TRUE(browserLog.open(QIODevice::ReadOnly) && browserLog.readAll().contains("HandlerRendererProcess created"));
    EXPECT_FALSE(log.contains(QLatin1String("Lost SIGCHLD handler")));
}

// Where the window shows at start-up does not depend on how soon the tray
// takes the icon in: near the icon once the tray holds it, else, after a few
// tries, at the corner by the tray; never at the screen's top-left, where the
// icon sits before the tray has it. Some starts have the tray host held up
// until the window shows, as a busy desktop is slow to take the icon in.
// With a window manager, the frame it puts around the window, title bar
// included, lies inside its work area (off the tray's panel), at the same
// place every start, also when the window manager is held up until the
// program has shown the window, and so tells the frame only afterwards.
TEST(DesktopSession, EveryStartShowsTheWindowByTheTrayHoweverLateTheTrayTakesTheIcon)
{
    struct Start {
        bool slowTray;
        bool slowWindowManager;
    };
    const Start starts[] = { { false, false }, { true, false }, { false, true }, { true, true } };
    for (const bool withWindowManager : { false, true }) {
        SCOPED_TRACE(withWindowManager ? "with a window manager" : "without a window manager");
        DesktopSession session;
        ASSERT_TRUE(session.desktop.start(true, withWindowManager));
        ASSERT_TRUE(session.publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys")));
        // The tray is at the top-right: the window's (or its frame's) right
        // edge 8 pixels inside the screen's (1280 wide), its top at the top.
        const QRect workArea = withWindowManager ? session.desktop.workArea() : QRect(0, 0, 1280, 1024);
        ASSERT_TRUE(workArea.isValid());
        std::optional<QRect> firstFrame;
        for (const Start& start : starts) {
            const bool slowWindowManager = start.slowWindowManager && withWindowManager;
            SCOPED_TRACE(QStringLiteral("start %1%2%3")
                             .arg(&start - starts)
                             .arg(start.slowTray ? " with a slow tray" : "")
                             .arg(slowWindowManager ? " with a slow window manager" : "")
                             .toStdString());
            ProgramRun run(session.home.path());
            session.configure(run);
            if (start.slowTray)
                session.desktop.pauseTray();
            if (slowWindowManager)
                session.desktop.pauseWindowManager();
            run.start();
            if (slowWindowManager) {
                const bool placed = run.waitForLog(QStringLiteral("Show window at"), 180000);
                session.desktop.resumeWindowManager();
                ASSERT_TRUE(placed) << run.diagnostics().toStdString();
            }
            QRect frame;
            // The frame is known once the window manager has framed the
            // window and it has settled where it was asked to go.
            const bool shown = waitUntilPaced(
                [&] {
                    if (!session.desktop.isViewable(WINDOW_NAME))
                        return false;
                    const unsigned long window = session.pageWindow();
                    frame = session.desktop.frameGeometry(window);
                    const QRect client = session.desktop.windowGeometry(PAGE_WINDOW);
                    return client.size() == QSize(440, 700) && (!withWindowManager || frame.height() > client.height())
                        && frame.x() + frame.width() == workArea.right() - WindowPlacement::MARGIN;
                },
                180000, 50);
            session.desktop.resumeTray();
            // The placement lines and the frame last, where a cut output keeps them.
            ASSERT_TRUE(shown) << session.desktop.windowTree().toStdString() << run.diagnostics().toStdString()
                               << placementLines(run).toStdString() << "frame " << frame.x() << "," << frame.y() << " " << frame.width()
                               << "x" << frame.height();
            EXPECT_TRUE(workArea.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            EXPECT_LT(frame.y(), workArea.top() + 60) << frame.x() << "," << frame.y();
            // Near the icon or at the corner by the tray, the window manager
            // puts the frame at one place below the panel.
            if (!firstFrame)
                firstFrame = frame;
            if (withWindowManager) {
                EXPECT_EQ(frame, *firstFrame) << "a start placed the window elsewhere";
                EXPECT_GE(frame.y(), 24) << "the frame's top is under the tray's panel";
            }
            ASSERT_EQ(kill(static_cast<pid_t>(run.pid()), SIGTERM), 0);
            ASSERT_TRUE(run.waitForExit(60000)) << run.diagnostics().toStdString();
        }
    }
}

// One click on the tray icon toggles what is on screen, whichever path
// showed or hid the window last: each path of the table brings the window
// into its state (from the other one, through the tray), then one click
// follows; the state is read from the X server.
TEST(DesktopSession, OneTrayClickTogglesTheWindowWhateverShowedOrHidItLast)
{
    DesktopSession session;
    ASSERT_TRUE(session.prepareEarlierRun(R"({"ui": {"hotkey": "Ctrl+Shift+K"}})"));
    ASSERT_TRUE(session.start({}, true, true));
    ASSERT_TRUE(session.windowShown()) << session.program->diagnostics().toStdString();
    ASSERT_TRUE(waitUntilPaced([&] { return session.desktop.trayIconGeometry().isValid(); }, 30000, 50));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("qrc://ui/index.js")));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Registering global hotkey")));

    const auto becomes = [&](bool shown) { return waitUntilPaced([&] { return session.windowViewable() == shown; }, 60000, 50); };
    // A person's click, not one taken as part of a hide just before it.
    const auto click = [&] {
        QTest::qWait(500);
        session.clickTrayIcon(1);
    };
    const auto into = [&](bool shown) {
        if (session.windowViewable() != shown)
            click();
        return becomes(shown);
    };
    // Each path starts from a state the tray brings about (none: the state
    // as it is), does its part, and leaves the window in its state.
    struct Path {
        const char* name;
        std::optional<bool> from;
        std::function<void()> act;
        bool shownAfter;
    };
    const Path paths[] = {
        { "shown at start", std::nullopt, [] {}, true },
        { "hidden by the window manager's close", true, [&] { session.desktop.closeFromWindowManager(session.pageWindow()); }, false },
        { "hidden by Escape", true, [&] { session.pressInPage({ QStringLiteral("Escape") }); }, false },
        { "shown by the hotkey", false,
            [&] {
                session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+k") });
            },
            true },
        { "shown by a second start", false,
            [&] {
                ProgramRun second(session.home.path());
                session.configure(second);
                second.startBare();
                second.waitForExit();
            },
            true },
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        if (path.from) {
            ASSERT_TRUE(into(*path.from)) << session.program->diagnostics().toStdString();
        }
        path.act();
        ASSERT_TRUE(becomes(path.shownAfter)) << session.program->diagnostics().toStdString();
        click();
        EXPECT_TRUE(becomes(!path.shownAfter)) << session.program->log().right(3000).toStdString();
        // Not a state that passes: it holds a moment later.
        QTest::qWait(500);
        EXPECT_EQ(session.windowViewable(), !path.shownAfter);
    }
}

// The tray menu's commands that hand something to the desktop go through
// the page's opener and say, in the page's sentences, when nothing opened:
// as a notification while the window is hidden. Each case runs the program
// anew with its opener exiting with a failure, or with none on its search
// path, and picks the command from the menu by keys from its end.
TEST(DesktopSession, TheTrayMenusOpenersSayWhenNothingOpens)
{
    DesktopSession session;
    ASSERT_TRUE(session.desktop.start(true));
    ASSERT_TRUE(session.publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys")));
    const QString server = QStringLiteral("http://127.0.0.1:%1").arg(session.publisher.port());
    QTemporaryDir failingBin;
    QTemporaryDir emptyBin;
    QFile failing(failingBin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(failing.open(QIODevice::WriteOnly));
    failing.write("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    failing.close();
    failing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString systemPath = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));

    struct Command {
        const char* name;
        QStringList keys; // from the menu's end
        std::function<QString(const ProgramRun&)> sentence;
    };
    const Command commands[] = {
        { "Send Feedback…", { QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return") },
            [&](const ProgramRun&) {
                return QStringLiteral("No program to open web addresses was found. Copy this address into a web browser: ") + server;
            } },
        { "Show Log File", { QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return") },
            [](const ProgramRun& run) {
                return QStringLiteral("No program to open folders was found. Open this folder in a file manager yourself: ")
                    + QFileInfo(run.logPath()).absolutePath();
            } },
    };
    const struct {
        const char* name;
        QString path;
    } openers[] = {
        { "the opener exits with a failure", failingBin.path() + QLatin1Char(':') + systemPath },
        { "no opener on the search path", emptyBin.path() },
    };
    for (const Command& command : commands) {
        for (const auto& opener : openers) {
            SCOPED_TRACE(std::string(command.name) + ", " + opener.name);
            NotificationWatch notifications;
            ProgramRun run(session.home.path());
            session.configure(run);
            run.environment().insert(QStringLiteral("PATH"), opener.path);
            run.start({ QStringLiteral("--minimize") });
            ASSERT_TRUE(run.waitForLog(QStringLiteral("Main window is created"), 180000)) << run.diagnostics().toStdString();
            ASSERT_TRUE(session.desktop.openTrayMenu()) << session.desktop.windowTree().toStdString() << run.diagnostics().toStdString();
            session.desktop.run(QStringLiteral("xdotool"), QStringList { QStringLiteral("key") } + command.keys);
            const QString sentence = command.sentence(run);
            EXPECT_TRUE(notifications.waitFor(sentence, 60000))
                << sentence.toStdString() << "\n"
                << notifications.seen().right(3000).toStdString() << run.log().right(3000).toStdString();
            EXPECT_FALSE(session.windowViewable());
            ASSERT_EQ(kill(static_cast<pid_t>(run.pid()), SIGTERM), 0);
            ASSERT_TRUE(run.waitForExit(60000)) << run.diagnostics().toStdString();
        }
    }
}

// The session manager's SIGTERM at logout, Ctrl+C and a closed terminal end
// the program as the tray menu's Quit does.
TEST(DesktopSession, ATerminationSignalQuitsInOrderWithTheWindowShown)
{
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(signalNumber);
        DesktopSession session;
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.windowShown()) << session.desktop.windowTree().toStdString();
        ASSERT_TRUE(session.program->waitForLog(QStringLiteral("qrc://ui/index.js"))) << session.program->diagnostics().toStdString();
        ASSERT_EQ(kill(static_cast<pid_t>(session.program->pid()), signalNumber), 0);
        ASSERT_TRUE(session.program->waitForExit(60000));
        EXPECT_FALSE(session.program->crashed()) << session.program->diagnostics().toStdString();
        EXPECT_EQ(session.program->exitCode(), 0) << session.program->diagnostics().toStdString();
        const QString log = session.program->log();
        EXPECT_TRUE(appearInOrder(log,
            { QStringLiteral("Received SIG"), QStringLiteral("Shutting down the UI"), QStringLiteral("Shutting down CEF"),
                QStringLiteral("Application will exit now.") }))
            << log.right(3000).toStdString();
    }
}

// Under the sanitizers the program's runs check for leaks at exit: a start
// with the window shown and a quit leave none of the program's own.
TEST(DesktopSession, AStartAndQuitLeakNothingOfTheProgramsOwn)
{
    // A run whose leak check broke down found nothing either way: run again.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        DesktopSession session;
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.windowShown()) << session.desktop.windowTree().toStdString();
        ASSERT_TRUE(session.feedsFetched());
        ASSERT_TRUE(session.program->waitForLog(QStringLiteral("qrc://ui/index.js"))) << session.program->diagnostics().toStdString();
        ASSERT_EQ(kill(static_cast<pid_t>(session.program->pid()), SIGTERM), 0);
        ASSERT_TRUE(session.program->waitForExit(60000));
        if (session.program->leakCheckerBroke() && attempt < 3)
            continue;
        EXPECT_EQ(session.program->exitCode(), 0) << session.program->diagnostics().toStdString();
        const QString errors = session.program->standardError();
        EXPECT_FALSE(errors.contains(QLatin1String("LeakSanitizer"))) << errors.right(6000).toStdString();
        break;
    }
}

TEST(DesktopSession, ABareSecondStartShowsTheFirstInstancesWindow)
{
    DesktopSession session;
    ASSERT_TRUE(session.start({ QStringLiteral("--minimize") }));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Main window is created")));
    EXPECT_FALSE(session.desktop.isViewable(WINDOW_NAME));

    ProgramRun second(session.home.path());
    session.configure(second);
    second.startBare();
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(session.windowShown());
}

TEST(DesktopSession, TheGlobalHotkeyShowsTheMinimizedWindowAndFollowsItsSettingFromThePage)
{
    DesktopSession session;
    ASSERT_TRUE(session.prepareEarlierRun(R"({"ui": {"hotkey": "Ctrl+Shift+K"}})"));
    ASSERT_TRUE(session.start({ QStringLiteral("--minimize") }, false));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Registering global hotkey \"Ctrl+Shift+K\"")))
        << session.program->diagnostics().toStdString();
    EXPECT_FALSE(session.windowViewable());
    // The log line comes before the server has taken the grab, and the
    // hotkey is taken before the browser engine starts, so a press may come
    // before the window exists (it shows nothing then): press until the
    // window answers (the hotkey only ever shows it), for as long as a start
    // on a busy machine may take.
    const auto pressUntilShown = [&session](const QString& keys) {
        return waitUntil(
            [&] {
                session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
                return waitUntil([&] { return session.windowViewable(); }, 2000);
            },
            120000);
    };
    ASSERT_TRUE(pressUntilShown(QStringLiteral("ctrl+shift+k")))
        << session.desktop.windowTree().toStdString() << session.program->diagnostics().toStdString();
    EXPECT_TRUE(session.program->waitForLog(WINDOW_SHOWN));

    // The user presses another combination in the settings' shortcut field,
    // three Tabs from the settings button (past the Tools tab and the
    // autostart box), then goes back to the list with Escape, which the
    // field does not record, and hides the window with a second Escape.
    ASSERT_TRUE(session.openSettings()) << session.program->diagnostics().toStdString();
    session.pressInPage({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+alt+j") });
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Registering new global hotkey \"Ctrl+Alt+J\"")))
        << session.program->diagnostics().toStdString();
    EXPECT_EQ(session.savedSettings().value(QStringLiteral("ui")).toObject().value(QStringLiteral("hotkey")).toString(),
        QStringLiteral("Ctrl+Alt+J"));
    session.pressInPage({ QStringLiteral("Escape") });
    ASSERT_TRUE(
        waitForImage([&session] { return session.pageImage(); }, [](const QImage& image) { return toolsShown(image).size() >= 3; }, 60000))
        << "Escape did not go back to the list";
    EXPECT_TRUE(session.windowViewable());
    session.pressInPage({ QStringLiteral("Escape") });
    ASSERT_TRUE(waitUntil([&] { return !session.windowViewable(); }, 30000)) << session.program->diagnostics().toStdString();

    // The old combination is free again: another client gets it, and its
    // press goes there instead of to the program.
    const int shownBefore = session.program->log().count(WINDOW_SHOWN);
    RootKeyGrab other(session.desktop.display());
    ASSERT_TRUE(waitUntil([&] { return other.grab(XK_k, ControlMask | ShiftMask); }, 30000));
    session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+k") });
    EXPECT_TRUE(other.waitForPress());
    EXPECT_FALSE(session.windowViewable());
    EXPECT_EQ(session.program->log().count(WINDOW_SHOWN), shownBefore);

    // The new one shows the window.
    EXPECT_TRUE(pressUntilShown(QStringLiteral("ctrl+alt+j")));
    EXPECT_TRUE(waitUntil([&] { return session.program->log().count(WINDOW_SHOWN) > shownBefore; }, 30000));
}

TEST(DesktopSession, TheInstallLocationComesFromTheFolderChooserOpenedInHome)
{
    DesktopSession session;
    ASSERT_TRUE(session.prepareEarlierRun("{}"));
    const QString chosen = session.home.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(session.start({}, false));
    ASSERT_TRUE(session.windowShown()) << session.program->diagnostics().toStdString();
    const QString caption = QStringLiteral("Install location");
    const QString display = session.desktop.display();
    const auto installLocation = [&session] { return session.savedSettings().value(QStringLiteral("install_location")); };

    // The install location's "Choose…" is four Tabs from the settings
    // button (past the Tools tab, the autostart box and the shortcut field). The chooser
    // comes up with the caption; cancelling it changes nothing.
    ASSERT_TRUE(session.openSettings()) << session.program->diagnostics().toStdString();
    {
        ChooserUser user(caption, { QStringLiteral("Escape") }, display);
        session.pressInPage(
            { QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return") });
        ASSERT_EQ(user.exitCode(), 0) << "no chooser titled \"" << caption.toStdString() << "\"\n"
                                      << session.program->diagnostics().toStdString();
    }
    // A folder the page had taken from the cancel would be offered as a move
    // right below "Paste path", in place of the next section's first box:
    // two Tabs on, Space ticks that box and the page saves its settings.
    session.pressInPage({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space") });
    ASSERT_TRUE(waitUntil(
        [&] {
            return session.savedSettings()
                .value(QStringLiteral("tools"))
                .toObject()
                .value(QStringLiteral("update_all_automatically"))
                .toBool();
        },
        30000))
        << "the page did not come back to its settings after the cancel";
    EXPECT_TRUE(installLocation().isUndefined());

    // Back on "Choose…", a second request: the chooser starts in HOME, so
    // the folder typed by its name alone is HOME's, not one in the install
    // location the page passes along. The page offers the move, and its
    // "Move tools", two Tabs on, saves the location.
    session.pressInPage({ QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab") });
    {
        ChooserUser user(caption, { QStringLiteral("ctrl+l"), QStringLiteral("type:chosen"), QStringLiteral("Return") }, display);
        session.pressInPage({ QStringLiteral("Return") });
        ASSERT_EQ(user.exitCode(), 0) << session.program->diagnostics().toStdString();
    }
    session.pressInPage({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return") });
    EXPECT_TRUE(waitUntil([&] { return installLocation().toString() == chosen; }, 30000))
        << QJsonDocument(session.savedSettings()).toJson().toStdString();
}
