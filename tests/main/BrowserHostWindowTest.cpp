#include "BrowserEngineState.h"
#include "CEFMainWindowImpl.h"

#include "foundation/CommandLine.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>

#include <X11/Xlib.h>
#include <csignal>

// A failed engine start asks the application to end and puts in the
// program's own X error handlers. The tests after these run in the same
// process, with event loops and X connections: each test takes both back.
class BrowserHostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_errorHandler = XSetErrorHandler(nullptr);
        XSetErrorHandler(m_errorHandler);
        m_ioErrorHandler = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(m_ioErrorHandler);
    }
    void TearDown() override
    {
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        XSetErrorHandler(m_errorHandler);
        XSetIOErrorHandler(m_ioErrorHandler);
    }

private:
    XErrorHandler m_errorHandler = nullptr;
    XIOErrorHandler m_ioErrorHandler = nullptr;
};

TEST_F(BrowserHostWindow, AFailedEngineStartIsLoggedAndNothingIsLeftToShutDown)
{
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
void programsChildHandler(int) { }
void enginesChildHandler(int) { }
} // namespace

// The program puts its own SIGCHLD handler back after the engine started:
// only a handler the engine put in its place is lost by that, and only then
// does the log say so.
TEST_F(BrowserHostWindow, AChildHandlerIsReportedLostOnlyWhenTheEngineHadPutOneInThePrograms)
{
    struct sigaction original = {};
    sigaction(SIGCHLD, nullptr, &original);
    struct sigaction programs = {};
    programs.sa_handler = programsChildHandler;
    sigaction(SIGCHLD, &programs, nullptr);
    CommandLine commandLine({ QStringLiteral("halvorn-ambrel") });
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

TEST_F(BrowserHostWindow, TheHelperIsTheProgramsOwnPathWithHelperAppended)
{
    CefSettings settings;
    setupCEFHelperProcess(settings);
    const QString helper = QString::fromStdString(settings.browser_subprocess_path.ToString());
    EXPECT_EQ(helper, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")) + QStringLiteral("-helper"));
}
