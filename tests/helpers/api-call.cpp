// Drives the page API from outside, for tests: wires the API to real
// settings and progress managers and to the program's other components,
// reports the page ready and sends each request. Every answer, failure, page
// event, notification and window signal is printed on stdout as one compact
// JSON line:
//   {"method": M, "answer": TEXT}      {"method": M, "failure": ERROR}
//   {"event": NAME, "args": OBJECT}    {"notification": "info"|"error", "text": TEXT}
//   {"signal": "showWindow"|"hideWindow"|"quit"|"showSettingsMenu"}
// The tool operations run against the real registry and model: the remote
// feeds come from the publisher named by AMBREL_DOWNLOAD_SERVER, verified with
// this build's root. Before the first request the install tree is read and
// the model built, and what killed instances left in the temporary location
// removed. The program exits once the work that the requests
// started has ended.
// Logs go to stderr, or with --log-dir to "log.txt" in that folder, which
// then also holds the output captures of every program started (one pair of
// files per start, written before the start returns).
//
// Usage: ambrel-api-call [--log-dir DIR] SETTINGS_FILE [REQUEST...]
// where each REQUEST is a JSON object, or an array of objects sent in order,
// or "@" and the path of a file holding one. (A request naming installed
// builds belongs in a file: a process whose command line names a build's
// folder counts as a run of that build, which is then kept from removal.)
// {"await_action": KEY} is not sent: it waits until a running action holds
// that pending-action key.
// AMBREL_API_CALL_PROGRESS_MS sets the period of the progress totals (a
// second by default), so that a test can see pauses shorter than a second.
#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "account/StatisticsManager.h"
#include "desktop/OSIntegrationManager.h"
#include "desktop/OSLinks.h"
#include "desktop/SettingsSeams.h"
#include "feeds/Capabilities.h"
#include "feeds/RemoteApplications.h"
#include "feeds/SignatureManager.h"
#include "foundation/Build.h"
#include "foundation/Constants.h"
#include "foundation/Logging.h"
#include "foundation/Notifications.h"
#include "foundation/NotificationsProxy.h"
#include "foundation/ProgramTemporaryDir.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "manager/ApplicationManager.h"
#include "manager/DriftelManager.h"
#include "manager/MetaTypes.h"
#include "manager/UpdateManager.h"
#include "manager/UpdateManagerLocalApplicationsFilter.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/ApplicationManagerModelSignals.h"
#include "model/CustomNameSettingsModelSectionProvider.h"
#include "model/OstrandSettingsModelSectionProvider.h"
#include "model/UIApiConnector.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "page/SelfApi.h"
#include "support/InMemorySecretStore.h"
#include "toolconfig/ProjectsManager.h"
#include "velmark/VelmarkSettingsModelSectionProvider.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

void printLine(const QJsonObject& line)
{
    // Worker threads print too (notifications): one locked write per line
    // keeps two lines from interleaving.
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    flockfile(stdout);
    fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    fflush(stdout);
    funlockfile(stdout);
}

// The notification host of this program: prints what the user would see.
class PrintingNotifications : public Notifications {
public:
    void showInfoMessage(const QString& text) override { print(QStringLiteral("info"), text); }
    void showErrorMessage(const QString& text) override { print(QStringLiteral("error"), text); }
    void showWindow() override { printLine({ { QStringLiteral("signal"), QStringLiteral("showWindow") } }); }

private:
    static void print(const QString& kind, const QString& text)
    {
        printLine({ { QStringLiteral("notification"), kind }, { QStringLiteral("text"), text } });
    }
};

// How often the progress totals are sent, as the page gets them.
int progressPeriodMs()
{
    const int asked = qEnvironmentVariableIntValue("AMBREL_API_CALL_PROGRESS_MS");
    return asked > 0 ? asked : 1000;
}

// The build's own root certificate, which the publisher's feeds are signed for.
SignatureManager* buildSignatureManager(QObject* parent)
{
    const Result<SignatureManager*> created = SignatureManager::create(QStringLiteral(":/feed-ca.crt"), parent);
    if (!created.ok)
        fprintf(stderr, "Cannot load the feed root: %s\n", qPrintable(created.error));
    return created.ok ? created.value : nullptr;
}

// The components behind the API. Later work replaces the least forms here
// with the program's real parts, constructed as the composition root does.
struct Components {
    Components(const QString& settingsFile, const QString& logFilePath, QObject* parent)
        : settings(new SettingsManager(settingsFile, parent, desktopSettingsSeams(&secrets)))
        , progress(new ProgressManager(parent, progressPeriodMs()))
        , pendingActions(new ApplicationPendingActions(progress, parent))
        , channelSettings(new ChannelSettingsManager(parent))
        , localFeed(new LocalApplicationsFeed(settings, &notificationsProxy, parent))
        , signatureManager(buildSignatureManager(parent))
        , remoteApplications(new RemoteApplications(signatureManager, QStringLiteral("userid"), progress, settings, parent))
        , detectedFeed(new DetectedApplicationsFeed(remoteApplications, parent))
        , account(new HVAccount(progress, settings, parent, QStringLiteral("userid"), &secrets))
        , privacyPolicy(new HVPrivacyPolicy(settings, parent, PRIVACY_POLICY_SETTINGS_VERSION_KEY))
        , statistics(new StatisticsManager(privacyPolicy->deviceId(), settings, progress, parent))
        , localApplications(new LocalApplications(localFeed, detectedFeed, settings, channelSettings, statistics, pendingActions, parent))
        , activeHandler(new LocalApplicationsActiveHandler(channelSettings, &histories))
        , filters(new ApplicationFilters(parent))
        , builder(new ApplicationManagerModelBuilder(settings, channelSettings, &histories))
        , osIntegration(OSIntegrationManager::create(nullptr, logFilePath))
        , osLinks(osIntegration->createActivationHandler(channelSettings))
        , projects(new ProjectsManager({}, nullptr, parent, settings))
        , sectionProviders { new OstrandSettingsModelSectionProvider(channelSettings), new VelmarkSettingsModelSectionProvider(),
            new CustomNameSettingsModelSectionProvider(&modelHolder) }
        , modelFacade(new ApplicationManagerModelHolderFacade(&modelHolder, localApplications, remoteApplications, builder.get(), filters,
              channelSettings, projects, sectionProviders, parent))
        , modelSignals(new ApplicationManagerModelSignals(
              localApplications, remoteApplications, modelFacade, &diskSize, projects, channelSettings, parent))
        , connector(new UIApiConnector(parent))
        , updateDecisions(new UpdateManagerLocalApplicationsFilter(remoteApplications, settings, &capabilities, Build::Version))
        , updateManager(new UpdateManager({ remoteApplications, localApplications, localFeed },
              { progress, pendingActions, &notifications, statistics, {} }, settings, updateDecisions.get(), parent))
        , applicationManager(new ApplicationManager(managerDependencies(), ToolServices::build(managerDependencies()), parent))
        , driftelManager(
              new DriftelManager(signatureManager, settings, progress, { updateManager, applicationManager }, &notifications, parent))
        , api(new SelfApi({ applicationManager, updateManager, driftelManager, projects, progress }, { account, privacyPolicy, statistics },
              settings, osIntegration.get(), connector, parent))
    {
        notificationsProxy.setHost(&notifications);
    }
    ~Components() { qDeleteAll(sectionProviders); }
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;

    // The parts constructed above, as the application manager takes them.
    ApplicationManagerDependencies managerDependencies()
    {
        ApplicationManagerDependencies dependencies;
        dependencies.modelSignals = modelSignals;
        dependencies.localApplications = localApplications;
        dependencies.remoteApplications = remoteApplications;
        dependencies.projectsManager = projects;
        dependencies.modelHolder = &modelHolder;
        dependencies.diskSize = &diskSize;
        dependencies.notifications = &notifications;
        dependencies.progressManager = progress;
        dependencies.pendingActions = pendingActions;
        dependencies.channelSettings = channelSettings;
        dependencies.settingsManager = settings;
        dependencies.updateManager = updateManager;
        dependencies.osLinks = osLinks.get();
        dependencies.activeHandler = activeHandler.get();
        dependencies.sectionProviders = sectionProviders;
        dependencies.statistics = statistics;
        return dependencies;
    }

    InMemorySecretStore secrets;
    Capabilities capabilities;
    PrintingNotifications notifications;
    NotificationsProxy notificationsProxy;
    LocalApplicationsHistoryHolder histories;
    ApplicationManagerDiskSize diskSize;
    ApplicationManagerModelHolderImpl modelHolder;
    SettingsManager* settings;
    ProgressManager* progress;
    ApplicationPendingActions* pendingActions;
    ChannelSettingsManager* channelSettings;
    LocalApplicationsFeed* localFeed;
    SignatureManager* signatureManager;
    RemoteApplications* remoteApplications;
    DetectedApplicationsFeed* detectedFeed;
    HVAccount* account;
    HVPrivacyPolicy* privacyPolicy;
    StatisticsManager* statistics;
    LocalApplications* localApplications;
    std::unique_ptr<LocalApplicationsActiveHandler> activeHandler;
    ApplicationFilters* filters;
    std::unique_ptr<ApplicationManagerModelBuilder> builder;
    std::unique_ptr<OSIntegrationManager> osIntegration;
    std::unique_ptr<OSLinks> osLinks;
    ProjectsManager* projects;
    // Owned by the process, as in the program.
    QList<SettingsModelSectionProvider*> sectionProviders;
    ApplicationManagerModelHolderFacade* modelFacade;
    ApplicationManagerModelSignals* modelSignals;
    UIApiConnector* connector;
    // Decides on the program's own updates from the feed and the settings.
    std::unique_ptr<UpdateManagerLocalApplicationsFilter> updateDecisions;
    UpdateManager* updateManager;
    ApplicationManager* applicationManager;
    DriftelManager* driftelManager;
    SelfApi* api;
};

void printConnectorSignals(UIApiConnector* connector)
{
    const auto printer = [](const char* name) { return [name] { printLine({ { QStringLiteral("signal"), QLatin1String(name) } }); }; };
    QObject::connect(connector, &UIApiConnector::showWindow, printer("showWindow"));
    QObject::connect(connector, &UIApiConnector::hideWindow, printer("hideWindow"));
    QObject::connect(connector, &UIApiConnector::quit, printer("quit"));
    QObject::connect(connector, &UIApiConnector::showSettingsMenu, printer("showSettingsMenu"));
}

// Each argument is one request object or an array of them.
bool readRequests(const QStringList& arguments, QList<QJsonObject>& requests)
{
    for (const QString& argument : arguments) {
        QByteArray text = argument.toUtf8();
        if (argument.startsWith(QLatin1Char('@'))) {
            QFile file(argument.mid(1));
            if (!file.open(QIODevice::ReadOnly)) {
                fprintf(stderr, "Cannot read %s\n", qPrintable(argument.mid(1)));
                return false;
            }
            text = file.readAll();
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (document.isObject()) {
            requests.append(document.object());
        } else if (document.isArray()) {
            for (const QJsonValue& value : document.array())
                requests.append(value.toObject());
        } else {
            fprintf(stderr, "Not a JSON object or array: %s\n", qPrintable(argument));
            return false;
        }
    }
    return true;
}

// Reads the install tree and builds the model once before the requests, as
// the program's start does, so that requests naming installed tools (update,
// rollback, uninstall) find them. Reads nothing from the network.
void buildFirstModel(Components& components)
{
    std::atomic<bool> done { false };
    WorkerThread::runInThread([&components, &done]() {
        // As the program's start: what killed instances left in the temporary location goes.
        ProgramTemporaryDir::removeStale();
        components.localApplications->updateLocalFeed();
        components.modelFacade->updateModel(LOCAL_FEED_UPDATED);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits (at most a minute) until an action holds the pending-action key, so
// that a later request meets it running.
void awaitAction(Components& components, const QString& key)
{
    QElapsedTimer timer;
    timer.start();
    while (!components.pendingActions->getPendingProgress(key).has_value() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!components.pendingActions->getPendingProgress(key).has_value())
        fprintf(stderr, "No action took %s\n", qPrintable(key));
}

// Returns once no worker task runs and nothing queued starts another: the
// installs and refreshes that the requests started have ended.
void waitUntilWorkHasEnded()
{
    const int limitMs
        = qEnvironmentVariableIsSet("AMBREL_API_CALL_TIMEOUT_MS") ? qEnvironmentVariableIntValue("AMBREL_API_CALL_TIMEOUT_MS") : 300000;
    QElapsedTimer timer;
    timer.start();
    int quietRounds = 0;
    while (quietRounds < 3 && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        quietRounds = WorkerThread::runningTasks() == 0 ? quietRounds + 1 : 0;
        QThread::msleep(10);
    }
    if (quietRounds < 3)
        fputs("Work still running at the time limit\n", stderr);
}

} // namespace

int main(int argc, char* argv[])
{
    // Without a display the clipboard and desktop services still work offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorn"));
    QCoreApplication::setApplicationName(QStringLiteral("Ambrel"));
    QGuiApplication app(argc, argv);
    qRegisterMetaTypes();

    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString logFilePath;
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--log-dir")) {
        logFilePath = initialize_logging(false, arguments.at(1));
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty()) {
        fputs("Usage: ambrel-api-call [--log-dir DIR] SETTINGS_FILE [REQUEST...]\n", stderr);
        return 2;
    }
    QList<QJsonObject> requests;
    if (!readRequests(arguments.mid(1), requests))
        return 2;

    Components components(arguments.first(), logFilePath, &app);
    printConnectorSignals(components.connector);
    QObject::connect(components.api, &SelfApi::apiSignal, [](const QString& name, const QJsonObject& args) {
        printLine({ { QStringLiteral("event"), name }, { QStringLiteral("args"), args } });
    });
    // As the program wires them: a new install location moves the tools.
    QObject::connect(
        components.settings, &SettingsManager::settingsChanged, components.localFeed, [&components](SelfSettings, SelfSettings) {
            components.localFeed->onSettingsChange(components.settings, components.localApplications);
        });
    QObject::connect(
        components.settings, &SettingsManager::installLocationRequested, components.localFeed, [&components](const QString& location) {
            components.localFeed->requestMove(components.settings, components.localApplications, location);
        });
    components.api->apiReady();
    buildFirstModel(components);

    for (const QJsonObject& request : requests) {
        if (request.contains(QStringLiteral("await_action"))) {
            awaitAction(components, request.value(QStringLiteral("await_action")).toString());
            continue;
        }
        const QString method = request.value(QStringLiteral("method")).toString();
        const Result<QString> answer = components.api->apiCall(request);
        if (answer.ok) {
            printLine({ { QStringLiteral("method"), method }, { QStringLiteral("answer"), answer.value } });
        } else {
            printLine({ { QStringLiteral("method"), method }, { QStringLiteral("failure"), answer.error } });
            components.api->notifyOnHandleApiError(QStringLiteral("API method call failed: %1").arg(answer.error));
        }
        // Let what the request queued (events, notifications) print before the next one.
        QCoreApplication::processEvents();
    }
    waitUntilWorkHasEnded();
    return 0;
}
