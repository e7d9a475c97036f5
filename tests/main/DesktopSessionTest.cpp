#include "PrivateDesktop.h"
#include "ProgramRun.h"

#include "foundation/PublisherServices.h"
#include "support/LocalPublisher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

const QString WINDOW_NAME = QStringLiteral("Halvorn Ambrel");
const QString PAGE_WINDOW = QStringLiteral("\"Halvorn Ambrel\"");

// The program on a private desktop with a tray, fed by a local publisher.
struct DesktopSession {
    PrivateDesktop desktop;
    LocalPublisher publisher;
    QTemporaryDir home;
    std::unique_ptr<ProgramRun> program;

    bool start(const QStringList& arguments = {}, bool withTray = true)
    {
        if (!desktop.start(withTray) || !publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys")))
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
        run.environment().insert(QString::fromLatin1(PublisherServices::DOWNLOAD_SERVER_VARIABLE), server);
        run.environment().insert(QString::fromLatin1(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE), server);
    }

    bool windowShown() const
    {
        return waitUntil([this] { return desktop.isViewable(WINDOW_NAME); }, 120000);
    }

    // Clicks the tray icon with a mouse button.
    void clickTrayIcon(int button) const
    {
        const QRect icon = desktop.trayIconGeometry();
        desktop.run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()), QStringLiteral("click"),
                QString::number(button) });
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

} // namespace

TEST(DesktopSession, ShowsTheWindowAndTheTrayIconAndQuitsFromTheTrayMenu)
{
    DesktopSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.windowShown()) << session.desktop.windowTree().toStdString();
    // The tree is read by a tool that a busy server can keep waiting: give it
    // a few reads before judging the size.
    QRect window;
    EXPECT_TRUE(waitUntil(
        [&] {
            window = session.desktop.windowGeometry(PAGE_WINDOW);
            return window.size() == QSize(440, 700);
        },
        30000))
        << window.width() << "x" << window.height();
    ASSERT_TRUE(waitUntil([&] { return session.desktop.trayIconGeometry().isValid(); }, 30000))
        << session.desktop.windowTree().toStdString();
    EXPECT_TRUE(session.feedsFetched());
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("qrc://ui/index.js")));

    // The window came up at start-up, not through the tray: a first click
    // shows it again rather than hiding it. After that tray-initiated show, a
    // click hides it and the next one shows it again.
    session.clickTrayIcon(1);
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Icon activated")));
    QTest::qWait(500);
    ASSERT_TRUE(session.desktop.isViewable(WINDOW_NAME));
    session.clickTrayIcon(1);
    ASSERT_TRUE(waitUntil([&] { return !session.desktop.isViewable(WINDOW_NAME); }, 30000));
    // A person's second click: a click right after a hide may be taken as
    // part of it.
    QTest::qWait(500);
    session.clickTrayIcon(1);
    ASSERT_TRUE(session.windowShown());

    // The menu's last command quits.
    const auto programWindows = [&] { return session.desktop.windowTree().count(QLatin1String("(\"halvorn-ambrel\"")); };
    const int windowsBefore = programWindows();
    session.clickTrayIcon(3);
    ASSERT_TRUE(waitUntil([&] { return programWindows() > windowsBefore; }));
    session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForExit(60000));
    EXPECT_FALSE(session.program->crashed());
    EXPECT_EQ(session.program->exitCode(), 0);
    const QString log = session.program->log();
    EXPECT_TRUE(appearInOrder(log,
        { QStringLiteral("Shutting down the UI"), QStringLiteral("Forcibly closing window"), QStringLiteral("Done"),
            QStringLiteral("Shutting down CEF"), QStringLiteral("Application will exit now.") }))
        << log.right(3000).toStdString();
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

TEST(DesktopSession, TheGlobalHotkeyShowsTheMinimizedWindow)
{
    DesktopSession session;
    const QString dataFolder = session.home.path() + QStringLiteral("/.local/share/Halvorn/Ambrel");
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    QFile settings(dataFolder + QStringLiteral("/.settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"ui": {"hotkey": "Ctrl+Shift+K"}})");
    settings.close();

    ASSERT_TRUE(session.start({ QStringLiteral("--minimize") }, false));
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Registering global hotkey \"Ctrl+Shift+K\"")))
        << session.program->diagnostics().toStdString();
    EXPECT_FALSE(session.desktop.isViewable(WINDOW_NAME));
    // The log line comes before the server has taken the grab: press until
    // the window answers (the hotkey only ever shows it).
    EXPECT_TRUE(waitUntil(
        [&] {
            session.desktop.run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+k") });
            return waitUntil([&] { return session.desktop.isViewable(WINDOW_NAME); }, 2000);
        },
        30000));
    EXPECT_TRUE(session.program->waitForLog(QStringLiteral("Action: Show Window")));
}
