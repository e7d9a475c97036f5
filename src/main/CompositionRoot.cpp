/*
 * Builds the running program out of its parts and connects them. setupUIApplication drives a
 * ProgramGraph through its steps in a fixed order, because each step reads pointers that earlier
 * steps stored in the graph's members. The work is split over two turns of the event loop: models,
 * account, hotkeys and page come first, then the main window, notifications and most signal
 * connections. The graph only lives until the second turn ends, so its lambdas capture the
 * pointers they need instead of the graph itself. Slow work such as loading feeds, tokens and old
 * output files runs on worker threads, and system reports wait for timers.
 */
#include "CompositionRoot.h"

#include "AnnouncedNotifications.h"
#include "ApplicationOwned.h"
#include "CEFMainWindowImpl.h"
#include "DPI.h"
#include "FirstStartUrls.h"
#include "InternalCommandLineOptionsHandler.h"
#include "MainWindow.h"
#include "ModelRefreshOnSettings.h"
#include "NotificationHostChooser.h"
#include "OrderlyQuit.h"
#include "SecondStartMessages.h"
#include "SettingsMenu.h"
#include "UGlobalHotkeys.h"
#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "account/StatisticsManager.h"
#include "account/UninstallFeedbackHandler.h"
#include "desktop/OSIntegrationManager.h"
#include "desktop/OSLinks.h"
#include "desktop/OSShellLauncherConflictsResolver.h"
#include "desktop/OSShellLaunchers.h"
#include "desktop/OSShellLaunchersScriptNameResolver.h"
#include "desktop/OSShellLaunchersSettingsModelSectionProvider.h"
#include "feeds/RemoteApplications.h"
#include "feeds/SignatureManager.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/Constants.h"
#include "foundation/CriticalMessages.h"
#include "foundation/Notifications.h"
#include "foundation/NotificationsProxy.h"
#include "foundation/OS.h"
#include "foundation/Processes.h"
#include "foundation/ProgramTemporaryDir.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "foundation/SingleApplicationInstanceController.h"
#include "foundation/Win32Integration.h"
#include "foundation/WorkerThread.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/DesktopEntryCache.h"
#include "inventory/DetectedApplicationsFeed.h"
#include "inventory/LocalApplicationsActiveHandler.h"
#include "inventory/LocalApplicationsFeed.h"
#include "inventory/LocalApplicationsHistoryHolder.h"
#include "manager/ApplicationManager.h"
#include "manager/AutoUpdateManager.h"
#include "manager/DriftelManager.h"
#include "manager/HalvornProtocolHandler.h"
#include "manager/PurgeOldVersionsController.h"
#include "manager/UpdateManager.h"
#include "manager/UpdateManagerApplicationsFilter.h"
#include "manager/UpdateManagerLocalApplicationsFilter.h"
#include "model/ApplicationFilters.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelBuilder.h"
#include "model/ApplicationManagerModelHolderFacade.h"
#include "model/ApplicationManagerModelHolderImpl.h"
#include "model/ApplicationManagerModelSignals.h"
#include "model/CustomNameSettingsModelSectionProvider.h"
#include "model/OSShellLaunchersEvents.h"
#include "model/OstrandProjectSource.h"
#include "model/OstrandSettingsModelSectionProvider.h"
#include "model/UIApiConnector.h"
#include "model/VisualStudioApplicationsFilter.h"
#include "model/VisualStudioProjectSource.h"
#include "packages/ApplicationPendingActions.h"
#include "packages/LocalApplications.h"
#include "page/SelfApi.h"
#include "toolconfig/OstrandSettings.h"
#include "toolconfig/ProjectCache.h"
#include "toolconfig/ProjectsManager.h"
#include "velmark/VelmarkInstaller.h"
#include "velmark/VelmarkSettingsModelSectionProvider.h"

#include <QApplication>
#include <QDebug>
#include <QFontDatabase>
#include <QMessageBox>
#include <QNetworkConfigurationManager>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

namespace {

// The product is 86,400,000 and fits a 32-bit int, which is what QTimer::start takes; a period
// above about 24 days would not fit.
constexpr int DAILY_MS = 24 * 60 * 60 * 1000;
// Automatic updates that are not due at once wait a random 5 to 30 minutes.
constexpr int AUTO_UPDATE_MIN_DELAY_MS = 5 * 60 * 1000;
constexpr int AUTO_UPDATE_MAX_DELAY_MS = 30 * 60 * 1000;

// Listing the fonts loads the whole font database, and listing the network
// configurations the bearer plugins, tens of milliseconds the page's start
// would wait for: the reports follow a few seconds after the start instead.
constexpr int REPORT_DELAY_MS = 5000;

// How long the work that waits for the page's first answer waits at most.
constexpr int PAGE_ANSWER_WAIT_MS = 10000;

void logSystemFonts()
{
    QFontDatabase fonts;
    qInfo() << "Available system fonts: " << fonts.families().join(QStringLiteral(", "));
}

// The system's proxy for the publisher's download server; the last one the
// system names is the one that stays stored.
void takeSystemProxy(SettingsManager* settings)
{
    // The address is built from the stored settings, so the system is asked about the server these
    // settings lead to. A system with rules per address may name another proxy for another server.
    const QUrl server(PublisherServices(settings->getSettings()).downloadServer());
    const QList<QNetworkProxy> proxies
        = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(server, QNetworkProxyQuery::UrlRequest));
    // Each proxy is stored over the one before it: for a list of A and then B, the settings hold A
    // for a moment and B at the end. An empty list leaves the stored proxy as it was.
    for (const QNetworkProxy& proxy : proxies)
        settings->updateSettings([proxy](SelfSettings& selfSettings) { selfSettings.setProxyConfig(proxy); });
}

// Cleans up once at the start and then once a day for as long as the program runs. The stale
// temporary folders are removed at the start only, while the output files are cleaned in both
// places.
void setupCleaningUpOldStdOutputFiles(QApplication* app)
{
    // The cleaning works on the disk, so it runs on a worker thread and does not hold up the main
    // thread that calls this during the start.
    WorkerThread::runInThread([] {
        Processes::cleanupOldStdOutputFiles();
        // Temporary folders of instances that were killed.
        ProgramTemporaryDir::removeStale();
    });
    // The timer is a child of the application because it must outlive this function; it keeps
    // firing until the application is destroyed.
    auto* timer = new QTimer(app);
    // A very coarse timer keeps whole seconds only, which is plenty for a daily job and lets the
    // system group its wake-ups with others.
    timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(timer, &QTimer::timeout, [] { WorkerThread::runInThread([] { Processes::cleanupOldStdOutputFiles(); }); });
    timer->start(DAILY_MS);
}

// The bearer API is the only report of the system's network configurations
// in Qt 5.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
QString describeConfiguration(const QNetworkConfiguration& configuration)
{
    return configuration.identifier() + QLatin1Char(' ') + configuration.name() + QStringLiteral(" bearer ")
        + configuration.bearerTypeName();
}

void reportNetwork()
{
    // The manager is made on the heap with the application as parent, since the online and offline
    // messages connected below must keep coming after this function returns.
    auto* manager = new QNetworkConfigurationManager(QCoreApplication::instance());
    const QList<QNetworkConfiguration> configurations = manager->allConfigurations();
    qInfo() << configurations.size() << "network configurations available";
    for (const QNetworkConfiguration& configuration : configurations)
        qInfo().noquote() << describeConfiguration(configuration);
    qInfo().noquote() << "Default configuration:" << describeConfiguration(manager->defaultConfiguration());
    // The manager is both sender and receiver, so the connection ends together with it.
    QObject::connect(manager, &QNetworkConfigurationManager::onlineStateChanged, manager,
        [](bool online) { qInfo() << (online ? "Now online" : "Gone offline"); });
}
QT_WARNING_POP

void finishStartup(CommandLine* commandLine, NotificationsProxy* notifications, MainWindow* mainWindow, StatisticsManager* statistics,
    CEFMainWindowImpl* window)
{
    // A minimized start skips the window and, with it, the message about a failed update, which is
    // shown only after the window has been asked for.
    if (!commandLine->isMinimize()) {
        notifications->showWindow();
        if (commandLine->isUpdateFailed())
            notifications->showErrorMessage(QStringLiteral("Failed to access installation dir ") + OS::getApplicationInstallDir()
                + QStringLiteral(". Older version is re-started. Please re-install ") + Notifications::getDefaultTitle()
                + QStringLiteral(" manually"));
    }
    QTimer::singleShot(REPORT_DELAY_MS, Qt::CoarseTimer, QCoreApplication::instance(), reportNetwork);
    // Connected only now, so a hide before this point ends no session. The matching startSession
    // is connected earlier, in connectWindowShown.
    QObject::connect(mainWindow, &MainWindow::onWindowHidden, statistics, &StatisticsManager::endSession);
    // The flag starts as true in CEFMainWindowImpl and is cleared as the last act of the start,
    // after the window has been asked to show.
    window->setBrowserLoading(false);
}

// Up to four tries to load the stored tokens, 1, 2, 4 and 8 seconds apart.
void loadStoredTokens(HVAccount* account)
{
    // The first success leaves the function at once. When all four tries fail, the last error has
    // been logged and the function simply returns, so the caller is not told.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const Result<void> loaded = account->loadTokensOnStart();
        if (loaded.ok)
            return;
        qDebug() << loaded.error;
        // The shift gives 1, 2, 4 and 8 seconds for attempts 0 to 3, up to 15 seconds in all. That
        // blocks the calling thread, so this must run on a worker, as startAccount does it.
        QThread::sleep(1UL << attempt);
    }
}

// The account's start-up: its configuration at once, then its stored
// tokens, once the configuration is known and the user has accepted the
// agreement (the keychain that holds them may start a desktop service). The
// two conditions meet on the main thread.
void startAccount(HVAccount* account, HVPrivacyPolicy* policy, SettingsManager* settings, QObject* context)
{
    // Both flags are read and written on the main thread only. The worker carries the shared
    // pointer along but posts its change back, so the flags need no lock.
    struct Start {
        bool resolved = false;
        bool consented = false;
    };
    // Shared by the worker's answer and the consent handler, both of which run after startAccount
    // has returned; a local variable would be gone by then.
    auto start = std::make_shared<Start>();
    start->consented = policy->isAccepted();
    // Called after either flag has been set, and acts only when both are. If the configuration is
    // resolved first, that call does nothing and the later consent loads the tokens; in the other
    // order the resolved configuration does.
    const auto loadWhenReady = [account, start] {
        if (start->resolved && start->consented)
            WorkerThread::runInThread([account] { loadStoredTokens(account); });
    };
    WorkerThread::runInThread([account, start, loadWhenReady, context] {
        account->resolveHVAConfig();
        // The answer is queued to the thread of the context object. Setting the flag directly on
        // the worker would let it race with the consent handler, and both or neither might see the
        // two conditions met.
        QMetaObject::invokeMethod(
            context,
            [start, loadWhenReady] {
                start->resolved = true;
                loadWhenReady();
            },
            Qt::QueuedConnection);
    });
    // With the agreement already accepted, the resolved configuration is the only condition left,
    // and the worker's answer above starts the loading. No consent handler is needed.
    if (start->consented)
        return;
    // Serves as the receiver of the connection below, so that deleting it also drops the
    // connection after the first acceptance.
    auto* once = new QObject(context);
    QObject::connect(policy, &HVPrivacyPolicy::accepted, once, [once, account, settings, start, loadWhenReady] {
        once->deleteLater();
        // The stored tokens and the proxy password are asked for here and not at the start,
        // because nothing may touch the keychain before the agreement is accepted.
        account->prefetchStoredTokens();
        settings->fetchProxyPassword();
        start->consented = true;
        loadWhenReady();
    });
}

void registerHotkey(UGlobalHotkeys* hotkeys, const QString& key, const char* message)
{
    qInfo() << message << key;
    // Both callers register under the same number, 1, so a hotkey that is already registered has
    // to be removed first, as SettingsReactions does.
    hotkeys->registerHotkey(key, 1);
}

// What a change of the settings sets off in the other components.
struct SettingsReactions {
    OSIntegrationManager* osIntegration;
    StatisticsManager* statistics;
    SettingsManager* settings;
    LocalApplicationsFeed* localFeed;
    LocalApplications* localApplications;
    ApplicationManager* applicationManager;
    UGlobalHotkeys* hotkeys;

    // Runs once for each settingsChanged signal with the settings before and after it. The first
    // three reactions take place on every change and look for differences themselves; the later
    // ones compare a single setting here, so an unrelated change does not trigger them.
    void operator()(const SelfSettings& oldSettings, const SelfSettings& newSettings) const
    {
        // There may be no OS integration; a null pointer skips this reaction alone and the others
        // still run.
        if (osIntegration)
            osIntegration->onSettingsChange(settings);
        statistics->onSettingsChange(newSettings, oldSettings);
        localFeed->onSettingsChange(settings, localApplications);
        // One change leads to at most one of the two: either a scheduled refresh of the list or a
        // rebuild of the model. A new kind needs its own case here, as there is no default.
        switch (ModelRefreshOnSettings::kindFor(oldSettings, newSettings)) {
        case ModelRefreshOnSettings::Kind::Refresh:
            applicationManager->scheduleApplicationsListRefresh(SELF_SETTINGS_CHANGED);
            break;
        case ModelRefreshOnSettings::Kind::Rebuild:
            applicationManager->rebuildModel(SELF_SETTINGS_CHANGED);
            break;
        case ModelRefreshOnSettings::Kind::None:
            break;
        }
        // The value is passed on only when it flips, so saving some other setting does not set the
        // tools' automatic updates again.
        if (oldSettings.getAllToolsAutoUpdateEnabled() != newSettings.getAllToolsAutoUpdateEnabled())
            applicationManager->setAutoUpdateAllTools(newSettings.getAllToolsAutoUpdateEnabled());
        if (oldSettings.getGlobalHotkey() != newSettings.getGlobalHotkey()) {
            // The old hotkey goes first, because the new one is registered under the same number.
            // This also covers a cleared setting, where nothing is registered afterwards.
            hotkeys->unregisterAllHotkeys();
            // Reads the settings as they are now, not newSettings, since this runs queued. If the
            // key changes from A to B and quickly on to C, the first call may already register C,
            // and the second replaces it with C again, so B never comes back.
            const QString key = settings->getSettings().getGlobalHotkey();
            if (key.isEmpty())
                qInfo() << "Unregistered global hotkey";
            else
                registerHotkey(hotkeys, key, "Registering new global hotkey");
        }
        // Purges only on a change to exactly 1. Going from 3 to 1 purges, going from 3 to 2 does
        // not, and neither does saving another setting while the depth stays at 1.
        if (oldSettings.getChannelRollbackHistoryDepth() != newSettings.getChannelRollbackHistoryDepth()
            && newSettings.getChannelRollbackHistoryDepth() == 1)
            applicationManager->purgeOldVersions(true);
    }
};

// What the program's start hands to the object graph.
struct ProgramParts {
    // The pointers stay the caller's and are used long after the start, by the parts and by the
    // connections between them, so what they point to must live as long as the application.
    QApplication* app;
    Capabilities* capabilities;
    SingleApplicationInstanceController* instanceController;
    SettingsManager* settings;
    ProgressManager* progress;
    // May be null: loadAccount and connectAccount then do nothing, and the rest of the graph is
    // built without an account.
    HVAccount* account;
    ChannelSettingsManager* channelSettings;
    OSIntegrationManager* osIntegration;
    CommandLine* commandLine;
    QString logFilePath;
};

// Builds the running program's object graph one step at a time; each step
// makes or connects one part from the parts the steps before it made.
class ProgramGraph {
public:
    // Only stores the parts. Nothing is made until the steps are called, so a member read before
    // its step has run is still null.
    explicit ProgramGraph(const ProgramParts& parts)
        : m_in(parts)
        , m_app(parts.app)
    {
    }

    void prepareApplication()
    {
        // Only the logging of the fonts is delayed; the proxy below is taken at once, before the
        // parts that may use the network are made.
        QTimer::singleShot(REPORT_DELAY_MS, Qt::CoarseTimer, m_app, logSystemFonts);
        // No part of this graph listens to the settings yet, so storing the proxy here sets off
        // none of the reactions that connectSettingsReactions adds later.
        takeSystemProxy(m_in.settings);
    }

    // Asked once the browser engine has started: the question goes to the
    // desktop session, and its answer is first needed by the window.
    void checkSystemTray()
    {
        m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        // With a tray icon the program must go on running after its last window closes. Without a
        // tray, or in window mode, Qt's default stays and closing the last window quits, since
        // there would be no icon to bring the window back.
        if (m_trayAvailable && !m_in.commandLine->isWindowMode())
            QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    // False when the feeds' signatures cannot be checked: the program quits.
    bool makeFeeds()
    {
        // Made first, because the remote applications and the statistics below take their ids from
        // it.
        m_privacyPolicy = new HVPrivacyPolicy(m_in.settings, m_app, PRIVACY_POLICY_SETTINGS_VERSION_KEY);
        m_notifications = new NotificationsProxy(m_app);
        m_localFeed = new LocalApplicationsFeed(m_in.settings, m_notifications, m_app);
        m_filters = new ApplicationFilters(m_app);
        const Result<SignatureManager*> signatureManager = SignatureManager::create(QStringLiteral(":/feed-ca.crt"), m_app);
        // On failure the members below stay null, so the caller must not run any further step;
        // setupUIApplication returns at once.
        if (!signatureManager.ok) {
            qCritical() << "Failed to create signatures manager. " << signatureManager.error;
            QMessageBox::critical(nullptr, Notifications::getDefaultTitle(),
                QStringLiteral("Failed to load signatures. ") + signatureManager.error, QMessageBox::Ok);
            QCoreApplication::quit();
            return false;
        }
        m_signatureManager = signatureManager.value;
        m_remoteApplications
            = new RemoteApplications(m_signatureManager, m_privacyPolicy->userIdOnMachine(), m_in.progress, m_in.settings, m_app);
        m_statistics = new StatisticsManager(m_privacyPolicy->deviceId(), m_in.settings, m_in.progress, m_app);
        auto* detectedFeed = new DetectedApplicationsFeed(m_remoteApplications, m_app);
        m_pendingActions = new ApplicationPendingActions(m_in.progress, m_app);
        // Comes last because it takes both feeds, the statistics and the pending actions, all made
        // above.
        m_localApplications
            = new LocalApplications(m_localFeed, detectedFeed, m_in.settings, m_in.channelSettings, m_statistics, m_pendingActions, m_app);
        return true;
    }

    void makeSelfUpdate()
    {
        // Gets the version of the running build, to be weighed against what the remote feed
        // offers.
        auto* updateDecision = ownedBy(
            m_app, new UpdateManagerLocalApplicationsFilter(m_remoteApplications, m_in.settings, m_in.capabilities, Build::Version));
        m_updateManager = new UpdateManager({ m_remoteApplications, m_localApplications, m_localFeed },
            { m_in.progress, m_pendingActions, m_notifications, m_statistics, {} }, m_in.settings, updateDecision, m_app);
        auto* updateFilter = new UpdateManagerApplicationsFilter(m_updateManager);
        // The constructor takes no parent, so the owner is set by hand. The Visual Studio filter
        // below takes its parent directly.
        updateFilter->setParent(m_app);
        m_filters->addFilter(updateFilter);
        m_filters->addFilter(new VisualStudioApplicationsFilter(m_app));
    }

    // What runs around an install (links, scripts, tool settings) and the
    // settings sections the model shows for it.
    void makeInstallHooks()
    {
        ChannelSettingsManager* channelSettings = m_in.channelSettings;
        // The desktop-links handler: the first install hook and the manager's link handler.
        m_osLinks = ownedBy(m_app, m_in.osIntegration->createActivationHandler(channelSettings));
        // The holder exists before there is a model to put in it. The parts below keep its pointer
        // and read the model when they need it, which lets them be made before makeModel.
        m_holder = ownedBy(m_app, new ApplicationManagerModelHolderImpl());
        m_historyHolder = ownedBy(m_app, new LocalApplicationsHistoryHolder());
        auto* connector = new UIApiConnector(m_app);
        m_connector = connector;
        auto* ostrandSettings = ownedBy(m_app, new OstrandSettings(m_historyHolder, m_localApplications));
        // The handler knows nothing of the page: it calls this function, and the connector's
        // signal carries the question on. The local connector is captured because the graph itself
        // will be gone when an uninstall happens.
        auto* uninstallFeedback = ownedBy(
            m_app, new UninstallFeedbackHandler(m_localApplications, [connector](const RemoteFeedItem& item, const QJsonObject& feedback) {
                emit connector->showUninstallFeedbackPrompt(item, feedback);
            }));
        // One name resolver serves the conflict check, the launchers and the settings section, so
        // all three work with the same script names.
        auto* scriptNames = ownedBy(m_app, new OSShellLaunchersScriptNameResolver(channelSettings));
        auto* scriptConflicts = ownedBy(m_app, new OSShellLauncherConflictsResolver(m_holder, scriptNames));
        m_shellLaunchers = ownedBy(m_app, new OSShellLaunchers(m_in.settings, scriptNames, scriptConflicts));
        auto* velmarkInstaller = ownedBy(m_app, new VelmarkInstaller(channelSettings, m_localApplications, m_in.progress));
        // The order of the list is kept when it is handed to the ApplicationManager, so a new hook
        // should be placed with care; the desktop links come first.
        m_installHooks = { m_osLinks, m_shellLaunchers, ostrandSettings, velmarkInstaller, uninstallFeedback };
        m_activeHandler = ownedBy(m_app, new LocalApplicationsActiveHandler(channelSettings, m_historyHolder));
        m_sectionProviders = { ownedBy(m_app, new OstrandSettingsModelSectionProvider(channelSettings)),
            ownedBy(m_app, new VelmarkSettingsModelSectionProvider()),
            ownedBy(m_app, new OSShellLaunchersSettingsModelSectionProvider(m_in.settings, scriptNames, scriptConflicts)),
            ownedBy(m_app, new CustomNameSettingsModelSectionProvider(m_holder)) };
    }

    void makeProjects()
    {
        auto* projectCache = ownedBy(m_app, new ProjectCache());
        auto* ostrandProjects = new OstrandProjectSource(projectCache, m_app);
        // The Ostrand source is present on every system; the Visual Studio source joins it on
        // Windows only.
        m_projectSources = { ostrandProjects };
        if (OS::isWindows)
            m_projectSources << new VisualStudioProjectSource(m_localApplications, m_app);
        m_projectsManager = new ProjectsManager(m_projectSources, m_localApplications, m_app, m_in.settings);
        // Watching is started only where the settings allow it. Without it this step sets up
        // nothing that notices a change of the recent projects file.
        if (m_in.settings->isFileWatcherAllowed())
            ostrandProjects->watchRecentProjectsFileForChanges();
    }

    // The applications model, what follows its rebuilds and its signals.
    void makeModel()
    {
        auto* builder = ownedBy(m_app, new ApplicationManagerModelBuilder(m_in.settings, m_in.channelSettings, m_historyHolder));
        // Joins the holder, both kinds of applications, the filters, the projects and the section
        // providers, so it has to come after makeSelfUpdate, makeInstallHooks and makeProjects.
        m_facade = new ApplicationManagerModelHolderFacade(m_holder, m_localApplications, m_remoteApplications, builder, m_filters,
            m_in.channelSettings, m_projectsManager, m_sectionProviders, m_app);
        new OSShellLaunchersEvents(m_holder, m_shellLaunchers, m_in.channelSettings, m_in.settings, m_app);
        QObject::connect(
            m_facade, &ApplicationManagerModelHolderFacade::onModelUpdated, m_facade,
            [projectSources = m_projectSources, projectsManager = m_projectsManager, holder = m_holder] {
                // The direct connection runs this on the thread that emits the signal, which need
                // not be the main one. It therefore takes one copy of the model and gives that
                // same copy to all sources and to the projects manager.
                const ApplicationManagerModel model = holder->modelCopy();
                for (ProjectSource* source : projectSources)
                    source->setModel(model);
                // Set after the sources have the new model, and from the same copy, so projects
                // and dominating items belong to one state of the model.
                projectsManager->setLocalDominatingItems(model.getLocalItems());
            },
            Qt::DirectConnection);
        m_diskSize = new ApplicationManagerDiskSize(m_app);
        QObject::connect(m_facade, &ApplicationManagerModelHolderFacade::onModelUpdated, m_diskSize,
            [diskSize = m_diskSize, holder = m_holder](ModelUpdateReason reason) {
                // Measuring is limited to updates of the local feed, as other reasons do not say
                // that the installed files have changed.
                if (reason == LOCAL_FEED_UPDATED)
                    diskSize->recalculateSize(holder->modelCopy().getLocalEntries());
            });
        // A connection apart from SettingsReactions, and not forced to be queued: when the setting
        // changes on the receiver's own thread, the projects manager hears of it before the change
        // call returns.
        QObject::connect(m_in.settings, &SettingsManager::settingsChanged, m_projectsManager,
            [projectsManager = m_projectsManager](const SelfSettings& oldSettings, const SelfSettings& newSettings) {
                projectsManager->onSettingsChange(oldSettings, newSettings);
            });
        // Made after the connections above. Qt calls receivers on the same thread in the order
        // they were connected, so the sources are served before anything this object connects to
        // the facade.
        m_modelSignals = new ApplicationManagerModelSignals(
            m_localApplications, m_remoteApplications, m_facade, m_diskSize, m_projectsManager, m_in.channelSettings, m_app);
    }

    void makeApplicationManager()
    {
        // Filled completely before use, because ToolServices::build reads the same structure. A
        // field left out would keep its default, and neither the manager nor the tool services
        // would get that part.
        ApplicationManagerDependencies managerDependencies;
        managerDependencies.modelSignals = m_modelSignals;
        managerDependencies.localApplications = m_localApplications;
        managerDependencies.remoteApplications = m_remoteApplications;
        managerDependencies.projectsManager = m_projectsManager;
        managerDependencies.modelHolder = m_holder;
        managerDependencies.diskSize = m_diskSize;
        managerDependencies.notifications = m_notifications;
        managerDependencies.progressManager = m_in.progress;
        managerDependencies.pendingActions = m_pendingActions;
        managerDependencies.channelSettings = m_in.channelSettings;
        managerDependencies.settingsManager = m_in.settings;
        managerDependencies.updateManager = m_updateManager;
        managerDependencies.osLinks = m_osLinks;
        managerDependencies.handlers = m_installHooks;
        managerDependencies.activeHandler = m_activeHandler;
        managerDependencies.sectionProviders = m_sectionProviders;
        managerDependencies.statistics = m_statistics;
        m_applicationManager = new ApplicationManager(managerDependencies, ToolServices::build(managerDependencies), m_app);
        new PurgeOldVersionsController(m_applicationManager, m_facade, m_app);
        // Closes a circle: the local feed is made long before the manager, which depends on it, so
        // the feed gets the way back as a function once the manager exists.
        m_localFeed->setLinksRefresh([applicationManager = m_applicationManager] { applicationManager->bulkUpdateOSLinks(); });
    }

    // The installs a feed or a URL asks for outside the page.
    void makeFeedInstalls()
    {
        // The same two objects handle installs asked for by the page; here they are offered to
        // DriftelManager, with the update manager first.
        const QList<RemoteFeedItemInstallHandler*> installHandlers { m_updateManager, m_applicationManager };
        m_driftelManager = new DriftelManager(m_signatureManager, m_in.settings, m_in.progress, installHandlers, m_notifications, m_app);
        m_protocolHandler = ownedBy(
            m_app, new HalvornProtocolHandler(m_applicationManager, m_driftelManager, m_in.settings, m_in.account, m_notifications));
    }

    void loadAccount()
    {
        // Called before the page is made, so that the account's configuration is already being
        // resolved on a worker while the browser engine starts.
        if (m_in.account)
            startAccount(m_in.account, m_privacyPolicy, m_in.settings, m_app);
    }

    // True when the program was started only to dump the feed, which it has done.
    bool dumpFeedIfAsked()
    {
        // Needs only what makeFeeds has made. The true result tells setupUIApplication to stop
        // building.
        if (!m_in.commandLine->isInternalDumpFeed())
            return false;
        InternalCommandLineOptionsHandler().handle(m_remoteApplications, m_app);
        return true;
    }

    // The page's API and the browser window that shows the page.
    void makePage()
    {
        // Takes the managers of the steps before, so this step comes after makeFeedInstalls. The
        // connector is the same one the uninstall feedback uses, which brings those questions to
        // the page.
        m_api = new SelfApi({ m_applicationManager, m_updateManager, m_driftelManager, m_projectsManager, m_in.progress },
            { m_in.account, m_privacyPolicy, m_statistics }, m_in.settings, m_in.osIntegration, m_connector, m_app);
        if (Build::isSNAPSHOT)
            QObject::connect(m_api, &SelfApi::errorNotify, m_notifications, &NotificationsProxy::showErrorMessage, Qt::DirectConnection);
        m_dpi = new DPI(m_in.commandLine, m_app);
        m_settingsMenu = new SettingsMenu(m_dpi, m_updateManager, m_in.osIntegration, m_applicationManager, m_notifications,
            m_in.logFilePath, m_in.commandLine->isDebug(), m_in.settings, m_api, m_connector, m_app);
        // A run that may still end with "Decline and quit" keeps the
        // engine's files out of the home.
        const auto engineData = m_privacyPolicy->isAccepted() ? CEFMainWindowImpl::EngineData::InDataFolder
                                                              : CEFMainWindowImpl::EngineData::InRuntimeFolderUntilConsent;
        // The place of the engine's data is settled once, at this call. Accepting the agreement
        // later in the same run does not change it; the next start reads the acceptance and passes
        // the data folder.
        m_window = new CEFMainWindowImpl(m_api, m_in.commandLine, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
            m_in.settings, m_app, {}, engineData);
    }

    void startLoadingFeeds()
    {
        // One worker runs the four calls in order: the feed from the resources and the local feed
        // must be in place before the model is built from them, and the links are updated last.
        // Split over several workers, the model could be built from empty feeds.
        WorkerThread::runInThread([remoteApplications = m_remoteApplications, localApplications = m_localApplications, facade = m_facade,
                                      applicationManager = m_applicationManager] {
            remoteApplications->preloadFeedFromResources();
            localApplications->updateLocalFeed();
            facade->updateModel(SCHEDULED_UPDATE);
            applicationManager->bulkUpdateOSLinks();
        });
        // A failed fetch is logged and keeps the feed preloaded from the
        // resources. The page's first answer holds the model of the preloaded
        // feed, and the fetched one reaches the page as a model update.
        afterPageAnswered([remoteApplications = m_remoteApplications] {
            WorkerThread::runInThread([remoteApplications] { (void)remoteApplications->updateRemoteFeed(false); });
        });
    }

    // Work the page's first answer does not need starts once the page has it,
    // instead of taking the processor from the engine's start; a page that
    // never asks (an engine that failed) holds it back a bounded time only.
    void afterPageAnswered(const std::function<void()>& work)
    {
        // The answer and the timer may both come before the deleted
        // receiver drops their connections: the first of them starts it.
        auto* pending = new QObject(m_app);
        // The function is copied into the lambda, since the caller's object is a temporary that is
        // gone when the signal comes. The flag is shared because both connections below hold a
        // copy of the lambda; a plain bool would exist twice and could let the work start twice.
        const auto start = [pending, work, started = std::make_shared<bool>(false)] {
            // The exchange sets the flag and returns its old value, so the first call sees false
            // and goes on, and a second one sees true and leaves.
            if (std::exchange(*started, true))
                return;
            // Deleting the receiver drops both connections. If the page answers after 800 ms, the
            // work starts then and the timer due at 10,000 ms finds no receiver left.
            pending->deleteLater();
            work();
        };
        QObject::connect(m_api, &SelfApi::pageAnswered, pending, start);
        // Bounds the wait: without it, a page that never asks would keep the remote feed from
        // being fetched for the whole run.
        QTimer::singleShot(PAGE_ANSWER_WAIT_MS, Qt::CoarseTimer, pending, start);
    }

    void makeMainWindow()
    {
        // The last argument reads m_trayAvailable, which is false until checkSystemTray has run,
        // so that step has to come first or the window would behave as if there were no tray.
        m_mainWindow = new MainWindow(m_app, m_api, m_connector, m_dpi, m_settingsMenu, m_in.settings, m_in.osIntegration, m_in.commandLine,
            m_window, m_trayAvailable && !m_in.commandLine->isWindowMode());
        m_mainWindow->setParent(m_app);
        // A self-update restarts to the window as it was when the update began.
        UpdateManager* updates = m_updateManager;
        // Connected before finishStartup shows the window for the first time, so the update
        // manager also learns of that first show.
        QObject::connect(m_mainWindow, &MainWindow::onWindowShown, updates, [updates] { updates->setWindowShown(true); });
        QObject::connect(m_mainWindow, &MainWindow::onWindowHidden, updates, [updates] { updates->setWindowShown(false); });
    }

    void makeAutoUpdates()
    {
        // The connection check is passed as a function and not as a result, so it can be asked
        // when an update is about to start. The two limits are the 5 and 30 minutes defined at the
        // top.
        auto* autoUpdate = new AutoUpdateManager(m_updateManager, m_in.settings,
            { m_applicationManager, m_localApplications, m_in.progress, m_pendingActions }, { m_facade, m_modelSignals },
            { &Win32Integration::isUnrestrictedConnection, AUTO_UPDATE_MIN_DELAY_MS, AUTO_UPDATE_MAX_DELAY_MS, {} });
        autoUpdate->setParent(m_app);
    }

    void makeHotkeys() { m_hotkeys = ownedBy(m_app, new UGlobalHotkeys()); }

    void chooseNotificationHost()
    {
        // The choice depends on the tray and on the desktop, and the possible hosts need the main
        // window and the settings menu. This step must therefore follow checkSystemTray and
        // makeMainWindow.
        Notifications* host = NotificationHostChooser(m_app, m_dpi, m_mainWindow, m_settingsMenu, m_in.progress, m_applicationManager)
                                  .choose(NotificationHostChooser::Desktop::current(m_trayAvailable));
        // The wrapper gives each text to the chosen host and has the page window announce it.
        // Parts that have held the proxy since makeFeeds reach the new host without being told.
        m_notifications->setHost(new AnnouncedNotifications(
            host, [window = m_window](const QString& text) { window->announce(text); }, m_app));
    }

    void registerHotkeys()
    {
        // Connected before the key is registered, so there is no moment in which a press arrives
        // without a receiver.
        QObject::connect(
            m_hotkeys, &UGlobalHotkeys::activated, m_hotkeys,
            [notifications = m_notifications] {
                qDebug() << "Activated via global hotkey";
                notifications->showWindow();
            },
            Qt::DirectConnection);
        const QString hotkey = m_in.settings->getSettings().getGlobalHotkey();
        // An empty setting means that the user wants no hotkey. One chosen later is registered by
        // SettingsReactions.
        if (!hotkey.isEmpty())
            registerHotkey(m_hotkeys, hotkey, "Registering global hotkey");
    }

    void connectSettingsReactions()
    {
        // Queued, so the reactions run on a later turn and not inside the call that changed the
        // settings; a reaction that changes a setting itself cannot recurse. The pointers are
        // matched to the fields of SettingsReactions by position, so both lists must change
        // together.
        QObject::connect(m_in.settings, &SettingsManager::settingsChanged, m_in.settings,
            SettingsReactions {
                m_in.osIntegration, m_statistics, m_in.settings, m_localFeed, m_localApplications, m_applicationManager, m_hotkeys },
            Qt::QueuedConnection);
        // A wish to move the install location comes as a signal of its own and goes straight to
        // the local feed, not through the comparison of old and new settings.
        QObject::connect(m_in.settings, &SettingsManager::installLocationRequested, m_localFeed,
            [settings = m_in.settings, localFeed = m_localFeed, localApplications = m_localApplications](
                const QString& location) { localFeed->requestMove(settings, localApplications, location); });
    }

    void connectWindowShown()
    {
        // Starts a session on every show, as the partner of endSession in finishStartup. The
        // refresh follows five seconds later, which leaves the window time to appear first.
        QObject::connect(
            m_mainWindow, &MainWindow::onWindowShown, m_applicationManager,
            [statistics = m_statistics, privacyPolicy = m_privacyPolicy, applicationManager = m_applicationManager] {
                statistics->startSession();
                // Without consent no refresh is scheduled here; the one that is then due comes
                // from connectConsent as soon as the agreement is accepted.
                if (privacyPolicy->isAccepted())
                    QTimer::singleShot(
                        5000, Qt::CoarseTimer, [applicationManager] { applicationManager->scheduleApplicationsListRefresh(WINDOW_SHOWN); });
            },
            Qt::QueuedConnection);
    }

    // The URLs and messages of this start and of later starts of the program.
    void handleStartMessages()
    {
        auto* secondStart = ownedBy(
            m_app, new SecondStartMessages(m_notifications, m_protocolHandler, m_in.commandLine, [api = m_api](const QString& sentence) {
                api->apiSignalInternal(QStringLiteral("onHandOverFailed"), { { QStringLiteral("message"), sentence } });
            }));
        // Connected before the early return below, because later starts may send messages even
        // when this start came without URLs.
        QObject::connect(
            m_in.instanceController, &SingleApplicationInstanceController::messageAvailable, m_app,
            [secondStart](const QStringList& messages) { secondStart->handle(messages); }, Qt::QueuedConnection);
        if (m_in.commandLine->getUrls().isEmpty())
            return;
        // Holds this start's URLs back until it has heard both of the consent and of a ready
        // model, then works through the same handler as the messages of later starts.
        auto* firstStart = new FirstStartUrls(m_in.commandLine->getUrls(), secondStart, m_app);
        QObject::connect(m_privacyPolicy, &HVPrivacyPolicy::accepted, firstStart, &FirstStartUrls::consentGiven);
        QObject::connect(m_applicationManager, &ApplicationManager::refreshApplicationsList, firstStart, &FirstStartUrls::modelReady,
            Qt::QueuedConnection);
        // The connection above only hears of an acceptance from now on, so consent given in an
        // earlier run is passed on by hand.
        if (m_privacyPolicy->isAccepted())
            firstStart->consentGiven();
    }

    void connectPageRequests()
    {
        QObject::connect(m_connector, &UIApiConnector::showWindow, m_notifications, &NotificationsProxy::showWindow);
        // Ends the event loop the normal way, so the page's wish to quit goes through aboutToQuit
        // and the steps that connectQuit attaches to it.
        QObject::connect(m_connector, &UIApiConnector::quit, m_app, [] { QCoreApplication::quit(); });
        QObject::connect(m_connector, &UIApiConnector::announce, m_window, &CEFMainWindowImpl::announce);
    }

    void connectQuit()
    {
        // Before the window closes, so that the page still shows the cancels.
        auto* orderlyQuit = new OrderlyQuit(m_in.progress, m_statistics, m_app);
        // Qt calls the receivers of a signal in the order in which they were connected. Swapping
        // these two lines would close the browser before the running work is finished.
        QObject::connect(m_app, &QCoreApplication::aboutToQuit, orderlyQuit, &OrderlyQuit::finishWork);
        QObject::connect(m_app, &QCoreApplication::aboutToQuit, m_window, &CEFMainWindowImpl::quit);
    }

    void connectConsent()
    {
        // Before the refresh, whose scan then stores its walks.
        QObject::connect(m_privacyPolicy, &HVPrivacyPolicy::accepted, m_app, [] { DesktopEntryCache::setWalksStored(true); });
        // Makes up for the refresh that connectWindowShown leaves out while the agreement is not
        // accepted, and uses the same reason, WINDOW_SHOWN.
        QObject::connect(m_privacyPolicy, &HVPrivacyPolicy::accepted, m_applicationManager,
            [applicationManager = m_applicationManager] { applicationManager->scheduleApplicationsListRefresh(WINDOW_SHOWN); });
        // The null check happens once, while connecting. Without an OS integration there is no
        // connection, and the lambda can use its pointer without asking again.
        if (OSIntegrationManager* osIntegration = m_in.osIntegration)
            QObject::connect(m_privacyPolicy, &HVPrivacyPolicy::accepted, m_app,
                [osIntegration, settings = m_in.settings] { osIntegration->onConsentGiven(settings); });
    }

    // A sign-in is told to the user and refreshes the list.
    void connectAccount()
    {
        HVAccount* account = m_in.account;
        if (!account)
            return;
        QObject::connect(
            account, &HVAccount::loggedIn, m_notifications, [notifications = m_notifications](bool ok, const QString& message) {
                if (ok) {
                    notifications->showInfoMessage(message);
                    // A successful sign-in brings the window forward, as the user has probably
                    // finished it in another program. A failed one shows the message only.
                    notifications->showWindow();
                } else {
                    notifications->showErrorMessage(message);
                }
            });
        // A second receiver of the same signal, which takes none of its arguments: the list is
        // refreshed whatever the result says.
        QObject::connect(account, &HVAccount::loggedIn, m_applicationManager,
            [applicationManager = m_applicationManager] { applicationManager->scheduleApplicationsListRefresh(LOGGED_IN); });
    }

    void scheduleFinishStartup()
    {
        // The timer lets the current turn end first, so finishStartup runs when all connections
        // are in place and the first show reaches each of them. The pointers are copied because
        // the graph may be gone by then.
        QTimer::singleShot(1, Qt::PreciseTimer, m_app,
            [commandLine = m_in.commandLine, notifications = m_notifications, mainWindow = m_mainWindow, statistics = m_statistics,
                window = m_window] { finishStartup(commandLine, notifications, mainWindow, statistics, window); });
    }

private:
    // A copy of the caller's structure, so the caller may pass a temporary; the pointers inside it
    // are shared, not copied.
    const ProgramParts m_in;
    QApplication* const m_app;
    // Stays false until checkSystemTray has asked the desktop; makeMainWindow and
    // chooseNotificationHost read it afterwards.
    bool m_trayAvailable = false;
    // This and the following pointers do not own their objects, which belong to the application.
    // They start as null, and a step that runs too early would pass that null on.
    HVPrivacyPolicy* m_privacyPolicy = nullptr;
    NotificationsProxy* m_notifications = nullptr;
    LocalApplicationsFeed* m_localFeed = nullptr;
    ApplicationFilters* m_filters = nullptr;
    SignatureManager* m_signatureManager = nullptr;
    RemoteApplications* m_remoteApplications = nullptr;
    StatisticsManager* m_statistics = nullptr;
    ApplicationPendingActions* m_pendingActions = nullptr;
    LocalApplications* m_localApplications = nullptr;
    UpdateManager* m_updateManager = nullptr;
    OSLinks* m_osLinks = nullptr;
    ApplicationManagerModelHolderImpl* m_holder = nullptr;
    LocalApplicationsHistoryHolder* m_historyHolder = nullptr;
    UIApiConnector* m_connector = nullptr;
    OSShellLaunchers* m_shellLaunchers = nullptr;
    // Filled by makeInstallHooks and copied into the ApplicationManager's dependencies, so a hook
    // added after makeApplicationManager would not reach the manager.
    QList<ApplicationHandler*> m_installHooks;
    LocalApplicationsActiveHandler* m_activeHandler = nullptr;
    QList<SettingsModelSectionProvider*> m_sectionProviders;
    QList<ProjectSource*> m_projectSources;
    ProjectsManager* m_projectsManager = nullptr;
    ApplicationManagerModelHolderFacade* m_facade = nullptr;
    ApplicationManagerDiskSize* m_diskSize = nullptr;
    ApplicationManagerModelSignals* m_modelSignals = nullptr;
    ApplicationManager* m_applicationManager = nullptr;
    DriftelManager* m_driftelManager = nullptr;
    HalvornProtocolHandler* m_protocolHandler = nullptr;
    SelfApi* m_api = nullptr;
    DPI* m_dpi = nullptr;
    SettingsMenu* m_settingsMenu = nullptr;
    CEFMainWindowImpl* m_window = nullptr;
    MainWindow* m_mainWindow = nullptr;
    UGlobalHotkeys* m_hotkeys = nullptr;
};

} // namespace

void presentCriticalMessages()
{
    // The boxes have no parent window, so they can be shown before a main window exists. Each one
    // blocks its caller until the user closes it.
    CriticalMessages::setPresenter(
        [](const QString& title, const QString& text) { QMessageBox::critical(nullptr, title, text, QMessageBox::Ok); });
}

// Runs the graph's steps in the order their dependencies demand, part of them now and the rest on
// a later turn of the event loop. It returns before the main window exists, so a caller cannot
// count on the window afterwards. When the signatures fail or only a dump was asked for, it
// returns early and the second part is never queued.
void setupUIApplication(QApplication* app, Capabilities* capabilities, SingleApplicationInstanceController* instanceController,
    SettingsManager* settings, ProgressManager* progress, HVAccount* account, ChannelSettingsManager* channelSettings,
    OSIntegrationManager* osIntegration, CommandLine* commandLine, const QString& logFilePath)
{
    // Shared with the steps after the engine's start, which run on a later
    // turn of the event loop.
    const auto graph = std::make_shared<ProgramGraph>(ProgramParts {
        app, capabilities, instanceController, settings, progress, account, channelSettings, osIntegration, commandLine, logFilePath });
    graph->prepareApplication();
    if (!graph->makeFeeds())
        return;
    // The dump needs the remote feeds only. Nothing else is made: an account
    // would still be asking the network and the keychain, and the model
    // would rebuild on a worker for the refreshed feed, when the dump's
    // process ends.
    if (graph->dumpFeedIfAsked())
        return;
    // The next steps build on each other: the filters and install hooks go into the model, the
    // model into the ApplicationManager, and the manager into the feed installs. Moving one up
    // would hand a null pointer to a later part.
    graph->makeSelfUpdate();
    graph->makeInstallHooks();
    graph->makeProjects();
    graph->makeModel();
    graph->makeApplicationManager();
    graph->makeFeedInstalls();
    graph->loadAccount();
    // The desktop-wide shortcut needs only the X connection: it is taken
    // before the browser engine starts, which on a busy machine takes long.
    // A press before the window exists shows nothing, as a press while the
    // program is not running.
    graph->makeHotkeys();
    graph->registerHotkeys();

    graph->makePage();
    // Must follow makePage, since the fetch of the remote feed waits for a signal of the page's
    // API.
    graph->startLoadingFeeds();
    // The engine creates the page's browser on its first turn of the event
    // loop, and starts the page's process with it: the rest of the start
    // follows that turn, while the page's process starts beside it, instead
    // of keeping the page waiting.
    QMetaObject::invokeMethod(
        app,
        [app, graph] {
            // Comes first on this turn because the main window and the notification host are both
            // chosen by its answer.
            graph->checkSystemTray();
            graph->makeMainWindow();
            graph->makeAutoUpdates();
            graph->chooseNotificationHost();
            // From here on the window, the hotkeys and the managers exist, so these steps mostly
            // connect signals. They have to be done before scheduleFinishStartup leads to the
            // first show of the window.
            graph->connectSettingsReactions();
            graph->connectWindowShown();
            graph->handleStartMessages();
            graph->connectPageRequests();
            graph->connectQuit();
            graph->connectConsent();
            graph->connectAccount();
            setupCleaningUpOldStdOutputFiles(app);
            // Last on purpose: the timer it starts shows the window and ends the browser's loading
            // state. When this lambda is destroyed, the last hold on the graph goes with it, while
            // the parts live on with the application.
            graph->scheduleFinishStartup();
        },
        Qt::QueuedConnection);
}
