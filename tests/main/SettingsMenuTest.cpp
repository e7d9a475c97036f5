/*
 * Checks the settings menu's rows, what its commands call, when they are enabled, and where a
 * failed opening is reported. The fixture puts real settings and a real connector beside recording
 * doubles for the tools, the notifications and the file opener; makeMenu wires a menu to them, and
 * the tests trigger its actions and read the records. Much of the work arrives later, through
 * queued calls or worker tasks, so those results are awaited with waitUntil before they are
 * compared. Commands are picked by row index, so a change to the row order touches several tests.
 */
#include "SettingsMenu.h"
#include "OpeningReport.h"
#include "ShellDoubles.h"

#include "desktop/SettingsSeams.h"
#include "foundation/Build.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "model/UIApiConnector.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QSysInfo>

namespace {

// A new fixture is built for each test, so the recorders start empty; the settings file has the
// same name each time.
class SettingsMenuTest : public ::testing::Test {
protected:
    SettingsMenuTest()
        : settings(QDir::home().filePath(QStringLiteral("menu-settings.json")), nullptr, desktopSettingsSeams())
    {
    }

    // The menu receives the addresses of the fixture's members, so it is of use only within the
    // test that made it. An empty path means no logging.
    SettingsMenu* makeMenu(const QString& logFilePath)
    {
        return new SettingsMenu(
            nullptr, nullptr, &fileOpener, &manager, &notifications, logFilePath, false, &settings, nullptr, &connector, qApp);
    }
    // Makes one comparable line of each action: text, a bar and the shortcut, or a dash for a
    // separator. An action without a shortcut keeps the trailing bar.
    static QStringList describe(const QList<QAction*>& actions)
    {
        QStringList rows;
        for (QAction* action : actions)
            rows << (action->isSeparator() ? QStringLiteral("-") : action->text() + QLatin1Char('|') + action->shortcut().toString());
        return rows;
    }

    SettingsManager settings;
    UIApiConnector connector { nullptr };
    ShellToolManagement manager;
    RecordingNotifications notifications;
    FailingFileOpener fileOpener;
};

} // namespace

TEST_F(SettingsMenuTest, HoldsTheCommandsInOrderWithTheLogFileOnlyWhenLogging)
{
    // The platform decides the standard quit key, so the expected row asks Qt for it instead of
    // spelling it out.
    const QString quit = QStringLiteral("Quit ") + Build::ApplicationName + QLatin1Char('|') + QKeySequence(QKeySequence::Quit).toString();
    const QStringList withoutLog = { QStringLiteral("Settings|Ctrl+,"), QStringLiteral("-"),
        Build::ApplicationFullNameVersion + QLatin1Char('|'), QStringLiteral("Check for Updates|Ctrl+R"), QStringLiteral("-"),
        QStringLiteral("Send Feedback…|"), QStringLiteral("-"), quit };
    QStringList withLog = withoutLog;
    // Index 6 lies between Send Feedback at 5 and the last separator, which moves to 7, as Quit
    // moves to 8.
    withLog.insert(6, QStringLiteral("Show Log File in Dolphin|"));

    SettingsMenu* noLog = makeMenu(QString());
    EXPECT_EQ(describe(noLog->getMainMenuActions()), withoutLog);
    EXPECT_EQ(noLog->getSettingsAction(), noLog->getMainMenuActions().first());
    EXPECT_EQ(noLog->getMainMenuActions()[2]->toolTip(), QStringLiteral("Click to copy to the clipboard"));
    EXPECT_EQ(describe(makeMenu(QStringLiteral("/var/log/ambrel/log.txt"))->getMainMenuActions()), withLog);
}

TEST_F(SettingsMenuTest, VersionRowCopiesTheVersionAndSaysSo)
{
    SettingsMenu* menu = makeMenu(QString());
    QAction* version = menu->getMainMenuActions()[2];
    version->trigger();
    version->trigger();
    EXPECT_TRUE(notifications.messages.isEmpty()); // queued
    // Two triggers must give two messages: a repeated copy is confirmed again, not merged with the
    // first.
    ASSERT_TRUE(waitUntil([&] { return notifications.messages.size() == 2; }));
    EXPECT_EQ(notifications.messages,
        (QStringList {
            QStringLiteral("info: Version was copied to the clipboard"), QStringLiteral("info: Version was copied to the clipboard") }));
    // The copied text holds more than the row shows: the build date and, after a CRLF, a line on
    // the kernel and the processor.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
        Build::ApplicationFullNameVersionBuildDate + QStringLiteral("\r\nOS kernel ") + QSysInfo::kernelType() + QLatin1Char(' ')
            + QSysInfo::kernelVersion() + QStringLiteral(" on ") + QSysInfo::currentCpuArchitecture());
}

TEST_F(SettingsMenuTest, CommandsReachTheirServices)
{
    MessageRecorder log;
    const QString logFile = QDir::home().filePath(QStringLiteral("logs/log.txt"));
    SettingsMenu* menu = makeMenu(logFile);
    QSignalSpy settingsPage(&connector, &UIApiConnector::showSettingsPage);
    const QList<QAction*> actions = menu->getMainMenuActions();

    actions[0]->trigger();
    EXPECT_EQ(settingsPage.count(), 1); // at once: signal to signal
    actions[3]->trigger();
    actions[6]->trigger();
    // The refresh and the opening both arrive after the triggers, in no order the test relies on,
    // so it waits for the two together.
    ASSERT_TRUE(waitUntil([&] { return !manager.refreshes.isEmpty() && !fileOpener.opened.isEmpty(); }));
    EXPECT_EQ(manager.refreshes, QList<ModelUpdateReason> { ModelUpdateReason::USER_REQUEST });
    EXPECT_EQ(fileOpener.opened, QStringList { logFile });
    // The window is hidden: the failure's sentence is a notification.
    ASSERT_TRUE(waitUntil([&] { return !notifications.messages.isEmpty(); }));
    EXPECT_EQ(notifications.messages, QStringList { QStringLiteral("error: No file manager") });
    // Lets the worker tasks end before the fixture's doubles, which they may still use, are
    // destroyed.
    EXPECT_TRUE(waitUntil([] { return WorkerThread::runningTasks() == 0; }, 30000));
}

// What the desktop could not open outside the page reaches the user where
// they look: the page while the window shows, else a notification.
TEST(OpeningReportTest, SaysWhatDidNotOpenOnThePageOrAsANotification)
{
    struct Case {
        const char* what;
        bool windowShown;
        Result<void> opened;
        QStringList onPage;
        QStringList notified;
    };
    const QString sentence = QStringLiteral("No program to open folders was found. Open this folder in a file manager yourself: /x");
    const Case cases[] = {
        { "opened, window shown", true, valueResult(), {}, {} },
        { "opened, window hidden", false, valueResult(), {}, {} },
        { "not opened, window shown", true, errorResult(sentence), { sentence }, {} },
        { "not opened, window hidden", false, errorResult(sentence), {}, { QStringLiteral("error: ") + sentence } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UIApiConnector connector(nullptr);
        RecordingNotifications notifications;
        QStringList onPage;
        OpeningReport report(
            &notifications, &connector, [&onPage](const QString& text) { onPage << text; }, nullptr);
        // Hidden cases pass through shown first, so they prove that the hide is followed and not
        // merely that the report starts out as hidden.
        emit connector.onWindowShown();
        if (!c.windowShown)
            emit connector.onWindowHidden();
        QSignalSpy reported(&report, &OpeningReport::reported);
        // The closure runs as a worker task, so it takes its own copy of the result.
        const Result<void> opened = c.opened;
        report.open([opened] { return opened; });
        // The reported signal is expected once per opening, on success too, where both lists stay
        // empty. Waiting for idle workers as well keeps a task from outliving this round's
        // objects.
        EXPECT_TRUE(waitUntil([&] { return reported.count() == 1 && WorkerThread::runningTasks() == 0; }, 30000));
        EXPECT_EQ(onPage, c.onPage);
        EXPECT_EQ(notifications.messages, c.notified);
    }
}

TEST_F(SettingsMenuTest, EveryCommandIsDisabledWhileTheInstallLocationMoves)
{
    SettingsMenu* menu = makeMenu(QStringLiteral("/tmp/log.txt"));
    // Fetches the actions anew at each call and includes the separators, so with a log path there
    // are nine states.
    auto enabledStates = [menu] {
        QList<bool> states;
        for (QAction* action : menu->getMainMenuActions())
            states << action->isEnabled();
        return states;
    };
    const int count = menu->getMainMenuActions().size();
    EXPECT_EQ(enabledStates(), QVector<bool>(count, true).toList());
    emit settings.modalActionProgress(QStringLiteral("Moving tools"));
    // Progress is reported twice but finished once below: the menu must not count the reports, or
    // it would stay disabled.
    emit settings.modalActionProgress(QStringLiteral("Moving tools"));
    EXPECT_EQ(enabledStates(), QVector<bool>(count, false).toList());
    emit settings.modalActionFinished();
    EXPECT_EQ(enabledStates(), QVector<bool>(count, true).toList());
}
