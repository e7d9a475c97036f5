#include "BrowserEngineState.h"
#include "CEFMainWindowImpl.h"
#include "ProgramRun.h"

#include "foundation/CommandLine.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(BrowserHostWindow, AFailedEngineStartIsLoggedAndNothingIsLeftToShutDown)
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

TEST(BrowserHostWindow, TheHelperIsTheProgramsOwnPathWithHelperAppended)
{
    CefSettings settings;
    setupCEFHelperProcess(settings);
    const QString helper = QString::fromStdString(settings.browser_subprocess_path.ToString());
    EXPECT_EQ(helper, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")) + QStringLiteral("-helper"));
}

TEST(BrowserHostWindow, OnlyASnapshotOpensTheInternalPageAddressOfTheSettings)
{
    const struct {
        const char* program;
        const char* opened;
    } cases[] = {
        { AMBREL_PROGRAM, "OnBeforeBrowse url= qrc://ui/" },
        { AMBREL_SNAPSHOT_PROGRAM, "OnBeforeBrowse url= http://127.0.0.1:9/internal-page" },
    };
    for (const auto& c : cases) {
        QTemporaryDir home;
        const QString settingsFolder = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel"));
        QDir().mkpath(settingsFolder);
        QFile settings(settingsFolder + QStringLiteral("/.settings.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"internal": {"ui": {"url": "http://127.0.0.1:9/internal-page"}}})");
        settings.close();
        ProgramRun program(home.path(), QString::fromLatin1(c.program));
        program.start();
        EXPECT_TRUE(program.waitForLog(QString::fromLatin1(c.opened), 60000)) << c.program;
        EXPECT_FALSE(program.log().contains(QLatin1String("OnBeforeBrowse url= ")
            + (QString::fromLatin1(c.opened).contains(QLatin1String("qrc")) ? QStringLiteral("http") : QStringLiteral("qrc"))));
    }
}
