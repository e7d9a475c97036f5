#include "AccessibilityBridgeStart.h"
#include "ApplicationOwned.h"
#include "BrowserEngineState.h"
#include "CompositionRoot.h"
#include "DeclinedRunCleanUp.h"
#include "DisplayCheck.h"
#include "EngineEnvironment.h"
#include "NetworkBearer.h"
#include "PreConsentEngineStorage.h"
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
#include "foundation/CompanionThread.h"
#include "foundation/Constants.h"
#include "foundation/Logging.h"
#include "foundation/OS.h"
#include "foundation/OurCrashHandler.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/SingleApplicationInstanceController.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DesktopEntryCache.h"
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

// Names the application and reads the program's own command line (an engine
// subprocess's is not). --version and --help end the process in here: they
// are answered first, before anything of the browser engine is set up, and
// under a console application object, before the GUI one exists, so that
// they answer without a display.
CommandLine* readCommandLine(int argc, char** argv, int& applicationArgc)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QCoreApplication::setApplicationName(Build::ApplicationName);
    QCoreApplication::setApplicationVersion(Build::Version);
    ProgramArguments::keep(argc, argv);
    const QCoreApplication console(applicationArgc, argv);
    return new CommandLine(ProgramArguments::all());
}

// An engine subprocess's exit code once it has run; nothing for the program
// itself. The page scheme must be registered before the application object exists.
std::optional<int> runEngineSubprocess(int argc, char** argv, const CefRefPtr<CefCommandLine>& engineCommandLine)
{
    const CefMainArgs mainArgs(argc, argv);
    const int exitCode = CefExecuteProcess(mainArgs, new AppRender(engineCommandLine), nullptr);
    if (exitCode >= 0)
        return exitCode;
    return std::nullopt;
}

// The application object, which then owns the command line, and the crash handler.
QApplication* makeApplication(int& applicationArgc, char** argv, CommandLine* commandLine)
{
    auto* app = new QApplication(applicationArgc, argv);
    presentCriticalMessages();
    commandLine->setParent(app);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(static_cast<uint>(QTime::currentTime().msecsSinceStartOfDay()));
    QT_WARNING_POP
    OurCrashHandler::installHandler(argv[0]);
    return app;
}

// Until the single-instance guard tells, the records wait in memory: a later
// start only hands over, and writes no log (nor makes its folder).
void holdLogRecords(const CommandLine& commandLine)
{
    if (commandLine.isLoggingEnabled())
        hold_log_records(commandLine.isDebug());
    // Info records of every category, except the toolkit's and the engine's
    // own traces (their repaint trace alone would fill half the log);
    // QT_LOGGING_RULES, which takes precedence, turns any of them on again.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=true\nqt.*.info=false"));
}

// The log file's path, empty when logging is off.
QString startLogging(const CommandLine& commandLine)
{
    if (!commandLine.isLoggingEnabled())
        return QString();
    return initialize_logging(commandLine.isDebug(), commandLine.getLogPath());
}

void configureNetwork(const StartupReport::TlsFacts& tls)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    StartupReport::logTlsFloor(tls);
    StartupReport::logOpenSslReport(tls);
}

// Loading and setting up the TLS library costs the start about ten
// milliseconds of processor time: it runs on a thread of its own beside the
// construction of the application object, off the main thread's way to the
// browser engine. Without a thread it runs at once.
class TlsPreparation {
public:
    TlsPreparation()
    {
        if (!m_thread.start([this] { m_facts = StartupReport::prepareTls(); }))
            m_facts = StartupReport::prepareTls();
    }

    const StartupReport::TlsFacts& facts()
    {
        m_thread.join();
        return m_facts;
    }

private:
    CompanionThread m_thread;
    StartupReport::TlsFacts m_facts;
};

// What the start makes before its event loop runs, in the order it makes them.
struct StartupObjects {
    ChannelSettingsManager* channelSettings = nullptr;
    OSIntegrationManager* osIntegration = nullptr;
    ProgressManager* progressManager = nullptr;
    SettingsManager* settingsManager = nullptr;
    HVAccount* account = nullptr;
};

// Nothing when the operating system's start-up tasks end the run.
std::optional<StartupObjects> makeStartupObjects(QApplication* app, CommandLine* commandLine, const QString& logFilePath)
{
    StartupObjects made;
    made.channelSettings = new ChannelSettingsManager(app);
    made.osIntegration = OSIntegrationManager::create(commandLine, logFilePath);
    if (!made.osIntegration)
        return std::nullopt;
    ownedBy(app, made.osIntegration);
    made.progressManager = new ProgressManager(app, 1000);
    made.settingsManager = new SettingsManager(settingsFilePath(), app, desktopSettingsSeams());
    made.account = new HVAccount(made.progressManager, made.settingsManager, app, QStringLiteral("userid"));
    // The keychain may start a desktop service: before the user accepted the
    // agreement it is not read (the composition root reads it on acceptance).
    // The feed dump signs nobody in, but its downloads may meet a proxy.
    if (HVPrivacyPolicy::isAcceptedUnder(PRIVACY_POLICY_SETTINGS_VERSION_KEY)) {
        if (!commandLine->isInternalDumpFeed())
            made.account->prefetchStoredTokens();
        made.settingsManager->fetchProxyPassword();
    }
    made.settingsManager->watchSettingsFileForChanges();
    // The dump's process must not end under a worker still writing the settings.
    if (!commandLine->isInternalDumpFeed())
        armSettingsCleanUp(made.settingsManager);
    // A first start writes its desktop entries only once the user accepts
    // the agreement (setupUIApplication hands the consent over), unless the
    // command line asks for just that.
    const bool accepted = HVPrivacyPolicy::isAcceptedUnder(PRIVACY_POLICY_SETTINGS_VERSION_KEY);
    made.osIntegration->setConsentGiven(commandLine->isIntegrateIntoSystem() || accepted);
    DesktopEntryCache::setWalksStored(accepted);
    if (!commandLine->isInternalDumpFeed() && made.osIntegration->performStartupTasks(made.settingsManager))
        return std::nullopt;
    return made;
}

// After the event loop: the engine shuts down and the single-instance
// channel goes; the application object and the rest of its objects are left
// to the process's end.
int endRun(int exitCode, SingleApplicationInstanceController* controller, const DeclinedRunCleanUp& declinedRunCleanUp)
{
    // A browser engine that never started has nothing to shut down.
    if (BrowserEngineState::isStarted()) {
        qInfo() << "Shutting down CEF";
        CefShutdown();
    }
    PreConsentEngineStorage::removeIfUsed();
    // The engine has closed its files: a declined agreement takes back what
    // this run wrote before the answer.
    if (HVPrivacyPolicy::wasDeclined())
        qInfo().noquote() << "The agreement was declined; removed what this run made:"
                          << declinedRunCleanUp.removeWhatThisRunMade().join(QStringLiteral(", "));
    if (exitCode != 0)
        qWarning() << "Exit status" << exitCode;
    // The channel must not outlive the process: its key file and segment
    // would greet the next start as a stale master.
    delete controller;
    qInfo() << "Application will exit now.";
    return exitCode;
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
        commandLine = readCommandLine(argc, argv, applicationArgc);
        chooseHeadlessPlatformForFeedDump(*commandLine);
        if (!commandLine->isInternalDumpFeed() && !DisplayCheck::isReachable()) {
            std::fprintf(stderr, "%s\n", DisplayCheck::NO_DISPLAY_MESSAGE);
            delete commandLine;
            return 1;
        }
    }

    // The engine's subprocesses start this program too; they end here.
    if (const std::optional<int> subprocessExitCode = runEngineSubprocess(argc, argv, engineCommandLine))
        return *subprocessExitCode;
    // Only the engine's subprocesses come without one, and they ended above.
    if (commandLine == nullptr)
        return 1;
    RemoteDebugging::closeEngineOwnPorts();
    NetworkBearer::turnOffPolling();
    EngineEnvironment::reserve();
    const QStringList accessibilityNotes = AccessibilityBridgeStart::prepare();
    TlsPreparation tls;

    QApplication* app = makeApplication(applicationArgc, argv, commandLine);
    holdLogRecords(*commandLine);

    StartupReport::logBanner();
    auto* capabilities = ownedBy(app, new Capabilities());
    capabilities->dump();
    StartupReport::logUserAgentAndSsl(tls.facts());

    const std::optional<SingleApplicationInstanceController*> instanceController = ensureSingleInstance(app, commandLine);
    if (!instanceController.has_value()) {
        if (commandLine->isLoggingEnabled())
            drop_held_log_records();
        return 0;
    }
    SingleApplicationInstanceController* controller = *instanceController;
    const QString logFilePath = startLogging(*commandLine);
    for (const QString& note : accessibilityNotes)
        qInfo().noquote() << note;

    quitOnTerminationSignals(app);
    configureNetwork(tls.facts());
    qRegisterMetaTypes();
    qInfo() << "Application Dir" << OS::getApplicationInstallDir();

    // Before anything of this run is written below HOME.
    const DeclinedRunCleanUp declinedRunCleanUp(DeclinedRunCleanUp::programTraces());
    const std::optional<StartupObjects> made = makeStartupObjects(app, commandLine, logFilePath);
    if (!made.has_value()) {
        QCoreApplication::quit();
        // The channel goes with this orderly end too (install, uninstall,
        // integration), or its key file and objects would outlive it.
        delete controller;
        return 0;
    }

    qInfo() << "Library load paths: " << QCoreApplication::libraryPaths();

    QTimer::singleShot(1, Qt::PreciseTimer, app, [app, capabilities, controller, made, commandLine, logFilePath] {
        setupUIApplication(app, capabilities, controller, made->settingsManager, made->progressManager, made->account,
            made->channelSettings, made->osIntegration, commandLine, logFilePath);
    });
    return endRun(QApplication::exec(), controller, declinedRunCleanUp);
}
