#include "ApplicationOwned.h"
#include "BrowserEngineState.h"
#include "CompositionRoot.h"
#include "DisplayCheck.h"
#include "NetworkBearer.h"
#include "ProgramArguments.h"
#include "RemoteDebugging.h"
#include "SingleInstance.h"
#include "StartupReport.h"
#include "TerminationSignals.h"
#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "desktop/OSIntegrationManager.h"
#include "desktop/SettingsSeams.h"
#include "feeds/Capabilities.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/Constants.h"
#include "foundation/Logging.h"
#include "foundation/OS.h"
#include "foundation/OurCrashHandler.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/SingleApplicationInstanceController.h"
#include "foundation/WorkerThread.h"
#include "installed/ChannelSettingsManager.h"
#include "manager/MetaTypes.h"

#include "AppRender.h"
#include "include/cef_app.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>

#include <cstdio>

namespace {

// The feed dump mode needs no display; without one it runs on the offscreen
// platform instead of failing to open the X display.
void chooseHeadlessPlatformForFeedDump(const CommandLine& commandLine)
{
    if (!commandLine.isInternalDumpFeed())
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString settingsFilePath()
{
    return QDir::cleanPath(
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QDir::separator() + QStringLiteral(".settings.json"));
}

void armSettingsCleanUp(SettingsManager* settingsManager)
{
    QTimer::singleShot(10000, Qt::CoarseTimer, settingsManager, [settingsManager] {
        WorkerThread::runInThread(
            [settingsManager] { settingsManager->updateSettings([](SelfSettings& settings) { settings.removeOutdated(); }); });
    });
}

// The session manager's SIGTERM at logout, Ctrl+C and a closed terminal
// quit as the tray menu does.
void quitOnTerminationSignals(QApplication* app)
{
    auto* terminationSignals = new TerminationSignals(app);
    QObject::connect(terminationSignals, &TerminationSignals::received, app, [](int signalNumber) {
        qInfo().noquote() << "Received" << TerminationSignals::name(signalNumber) << "- quitting";
        QCoreApplication::quit();
    });
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { TerminationSignals::markEnding(); });
}

} // namespace

int main(int argc, char** argv)
{
    CefRefPtr<CefCommandLine> engineCommandLine = CefCommandLine::CreateCommandLine();
    engineCommandLine->InitFromArgv(argc, argv);
    // The engine reads switches from the application's arguments: it gets
    // only the program path.
    int applicationArgc = 1;
    CommandLine* commandLine = nullptr;
    if (!engineCommandLine->HasSwitch(CefString("type"))) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
        QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
        QCoreApplication::setApplicationName(Build::ApplicationName);
        QCoreApplication::setApplicationVersion(Build::Version);
        ProgramArguments::keep(argc, argv);
        // Ends the process itself for --version and --help: answered first,
        // before anything of the browser engine is set up. Parsed under a
        // console application object, before the GUI one exists, so that
        // they answer without a display.
        {
            const QCoreApplication console(applicationArgc, argv);
            commandLine = new CommandLine(ProgramArguments::all());
        }
        chooseHeadlessPlatformForFeedDump(*commandLine);
        if (!commandLine->isInternalDumpFeed() && !DisplayCheck::isReachable()) {
            std::fprintf(stderr, "%s\n", DisplayCheck::NO_DISPLAY_MESSAGE);
            delete commandLine;
            return 1;
        }
    }

    // The engine's subprocesses start this program too; they end here. The
    // page scheme must be registered before the application object exists.
    const CefMainArgs mainArgs(argc, argv);
    const int subprocessExitCode = CefExecuteProcess(mainArgs, new AppRender(engineCommandLine), nullptr);
    if (subprocessExitCode >= 0)
        return subprocessExitCode;
    // Only the engine's subprocesses come without one, and they ended above.
    if (commandLine == nullptr)
        return 1;
    RemoteDebugging::closeEngineOwnPorts();

    NetworkBearer::turnOffPolling();

    auto* app = new QApplication(applicationArgc, argv);
    presentCriticalMessages();
    commandLine->setParent(app);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(static_cast<uint>(QTime::currentTime().msecsSinceStartOfDay()));
    QT_WARNING_POP
    OurCrashHandler::installHandler(argv[0]);

    // Until the single-instance guard tells, the records wait in memory: a
    // later start only hands over, and writes no log (nor makes its folder).
    if (commandLine->isLoggingEnabled())
        hold_log_records(commandLine->isDebug());
    // Info records of every category, except the toolkit's and the engine's
    // own traces (their repaint trace alone would fill half the log);
    // QT_LOGGING_RULES, which takes precedence, turns any of them on again.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=true\nqt.*.info=false"));

    StartupReport::logBanner();
    auto* capabilities = ownedBy(app, new Capabilities());
    capabilities->dump();
    StartupReport::logUserAgentAndSsl();

    const std::optional<SingleApplicationInstanceController*> instanceController = ensureSingleInstance(app, commandLine);
    if (!instanceController.has_value()) {
        if (commandLine->isLoggingEnabled())
            drop_held_log_records();
        return 0;
    }
    SingleApplicationInstanceController* controller = *instanceController;
    QString logFilePath;
    if (commandLine->isLoggingEnabled())
        logFilePath = initialize_logging(commandLine->isDebug(), commandLine->getLogPath());

    quitOnTerminationSignals(app);

    QNetworkProxyFactory::setUseSystemConfiguration(true);
    StartupReport::configureTlsFloor();
    StartupReport::logOpenSslReport();
    qRegisterMetaTypes();
    qInfo() << "Application Dir" << OS::getApplicationInstallDir();

    auto* channelSettings = new ChannelSettingsManager(app);
    OSIntegrationManager* osIntegration = OSIntegrationManager::create(commandLine, logFilePath);
    if (osIntegration)
        ownedBy(app, osIntegration);
    if (!osIntegration) {
        QCoreApplication::quit();
        delete controller;
        return 0;
    }
    auto* progressManager = new ProgressManager(app, 1000);
    auto* settingsManager = new SettingsManager(settingsFilePath(), app, desktopSettingsSeams());
    auto* account = new HVAccount(progressManager, settingsManager, app, QStringLiteral("userid"));
    settingsManager->fetchProxyPassword();
    settingsManager->watchSettingsFileForChanges();
    armSettingsCleanUp(settingsManager);
    // A first start writes its desktop entries only once the user accepts
    // the agreement (setupUIApplication hands the consent over), unless the
    // command line asks for just that.
    osIntegration->setConsentGiven(
        commandLine->isIntegrateIntoSystem() || HVPrivacyPolicy::isAcceptedUnder(PRIVACY_POLICY_SETTINGS_VERSION_KEY));
    if (!commandLine->isInternalDumpFeed() && osIntegration->performStartupTasks(settingsManager)) {
        QCoreApplication::quit();
        // The channel goes with this orderly end too (install, uninstall,
        // integration), or its key file and objects would outlive it.
        delete controller;
        return 0;
    }

    qInfo() << "Library load paths: " << QCoreApplication::libraryPaths();
    QTimer::singleShot(1, Qt::PreciseTimer, app,
        [app, capabilities, controller, settingsManager, progressManager, account, channelSettings, osIntegration, commandLine,
            logFilePath] {
            setupUIApplication(app, capabilities, controller, settingsManager, progressManager, account, channelSettings, osIntegration,
                commandLine, logFilePath);
        });
    const int exitCode = QApplication::exec();

    // A browser engine that never started has nothing to shut down.
    if (BrowserEngineState::isStarted()) {
        qInfo() << "Shutting down CEF";
        CefShutdown();
    }
    if (exitCode != 0)
        qWarning() << "Exit status" << exitCode;
    // The application object and the rest of its objects are left to the
    // process's end, but the single-instance channel must not outlive it:
    // its key file and segment would greet the next start as a stale master.
    delete controller;
    qInfo() << "Application will exit now.";
    return exitCode;
}
