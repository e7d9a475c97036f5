/*
 * Checks how the main window brings up the browser engine and which page the program opens. The
 * first two tests pass the window a start function that reports failure, so its constructor runs
 * without a real engine, and then look at the log and the signal handler. The third checks a path
 * only, and the last runs the built programs with a prepared home folder and reads their log.
 */
#include "BrowserEngineState.h"
#include "CEFMainWindowImpl.h"
#include "ProgramRun.h"

#include "foundation/CommandLine.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

TEST(BrowserHostWindow, AFailedEngineStartIsLoggedAndNothingIsLeftToShutDown)
{
    // Made before the window, because the failure counted below is logged while the window is
    // constructed.
    MessageRecorder messages;
    CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
    bool asked = false;
    CEFMainWindowImpl window(nullptr, &commandLine, QDir::tempPath(), nullptr, nullptr,
        [&asked](const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp>) {
            asked = true;
            EXPECT_EQ(settings.external_message_pump, 1);
            EXPECT_EQ(settings.remote_debugging_port, 0);
            return false;
        });
    EXPECT_TRUE(asked);
    EXPECT_EQ(messages.count(QtCriticalMsg, QStringLiteral("Failed to initialize the browser engine. Exiting")), 1);
    EXPECT_FALSE(BrowserEngineState::isStarted());

    // Pump requests still work, quitting only stops the timers.
    window.processCefMessagePump(0);
    window.quit();
    EXPECT_EQ(messages.count(QtInfoMsg, QStringLiteral("Shutting down the UI")), 1);
    EXPECT_EQ(messages.count(QtInfoMsg, QStringLiteral("Done")), 0);
}

namespace {
// Both do nothing: the test needs only two different addresses to tell whose handler is installed.
void programsChildHandler(int) { }
void enginesChildHandler(int) { }
} // namespace

// The program puts its own SIGCHLD handler back after the engine started:
// only a handler the engine put in its place is lost by that, and only then
// does the log say so.
TEST(BrowserHostWindow, AChildHandlerIsReportedLostOnlyWhenTheEngineHadPutOneInThePrograms)
{
    // Signal handlers belong to the whole process, so the old one is kept here and put back at the
    // end.
    struct sigaction original = {};
    sigaction(SIGCHLD, nullptr, &original);
    struct sigaction programs = {};
    programs.sa_handler = programsChildHandler;
    sigaction(SIGCHLD, &programs, nullptr);
    CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
    // The handler is set once, before the loop: the second turn relies on the first having left it
    // in place, which the check of now.sa_handler confirms. Each turn has its own recorder, so the
    // expected counts, 0 and then 1, do not add up.
    for (const bool engineInstallsOne : { false, true }) {
        SCOPED_TRACE(engineInstallsOne);
        MessageRecorder messages;
        CEFMainWindowImpl window(nullptr, &commandLine, QDir::tempPath(), nullptr, nullptr,
            [engineInstallsOne](const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>) {
                if (engineInstallsOne) {
                    struct sigaction engines = {};
                    engines.sa_handler = enginesChildHandler;
                    sigaction(SIGCHLD, &engines, nullptr);
                }
                return false;
            });
        EXPECT_EQ(messages.count(QtCriticalMsg, QStringLiteral("Lost SIGCHLD handler from CEF")), engineInstallsOne ? 1 : 0);
        struct sigaction now = {};
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &programsChildHandler);
        window.quit();
    }
    sigaction(SIGCHLD, &original, nullptr);
}

TEST(BrowserHostWindow, TheHelperIsTheProgramsOwnPathWithHelperAppended)
{
    CefSettings settings;
    setupCEFHelperProcess(settings);
    const QString helper = QString::fromStdString(settings.browser_subprocess_path.ToString());
    // /proc/self/exe links to the running executable, here the test itself: a test at /build/check
    // expects /build/check-helper.
    EXPECT_EQ(helper, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")) + QStringLiteral("-helper"));
}

TEST(BrowserHostWindow, OnlyASnapshotOpensTheInternalPageAddressOfTheSettings)
{
    const struct {
        const char* program;
        const char* address;
        const char* opened;
    } cases[] = {
        { AMBREL_PROGRAM, "http://127.0.0.1:9/internal-page", "qrc://ui/" },
        { AMBREL_SNAPSHOT_PROGRAM, "http://127.0.0.1:9/internal-page", "http://127.0.0.1:9/internal-page" },
        // The page gets the program's API: plain http to another machine or
        // a local file is no page address.
        { AMBREL_SNAPSHOT_PROGRAM, "http://0.0.0.0:9/internal-page", "qrc://ui/" },
        { AMBREL_SNAPSHOT_PROGRAM, "file:///tmp/internal-page.html", "qrc://ui/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Declared before the program, so the folder is removed only after the program object is
        // gone.
        QTemporaryDir home;
        const QString settingsFolder = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel"));
        QDir().mkpath(settingsFolder);
        QFile settings(settingsFolder + QStringLiteral("/.settings.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QByteArray(R"({"internal": {"ui": {"url": ")") + c.address + R"("}}})");
        settings.close();
        ProgramRun program(home.path(), QString::fromLatin1(c.program));
        program.start();
        const QString opened = QStringLiteral("OnBeforeBrowse url= ") + QString::fromLatin1(c.opened);
        EXPECT_TRUE(program.waitForLog(opened, 60000)) << c.program;
        const bool ownPage = QString::fromLatin1(c.opened) == QLatin1String("qrc://ui/");
        // The other candidate must not show up in the log: the settings' address when the own page
        // is expected, otherwise a qrc page.
        EXPECT_FALSE(program.log().contains(QStringLiteral("OnBeforeBrowse url= ") + (ownPage ? c.address : "qrc")));
    }
}
