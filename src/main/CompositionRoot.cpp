#include "CompositionRoot.h"

#include "ApplicationOwned.h"
#include "CEFMainWindowImpl.h"
#include "DPI.h"
#include "FirstStartUrls.h"
#include "InternalCommandLineOptionsHandler.h"
#include "MainWindow.h"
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
#include "install/ApplicationPendingActions.h"
#include "install/LocalApplications.h"
#include "installed/ChannelSettingsManager.h"
#include "installed/DetectedApplicationsFeed.h"
#include "installed/LocalApplicationsActiveHandler.h"
#include "installed/LocalApplicationsFeed.h"
#include "installed/LocalApplicationsHistoryHolder.h"
#include "manager/ApplicationManager.h"
#include "manager/AutoUpdateManager.h"
#include "manager/DriftelManager.h"
#include "manager/HalvornProtocolHandler.h"
#include "manager/PurgeOldVersionsController.h"
#include "manager/SelfApi.h"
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

namespace {

constexpr int DAILY_MS = 24 * 60 * 60 * 1000;
// Automatic updates that are not due at once wait a random 5 to 30 minutes.
constexpr int AUTO_UPDATE_MIN_DELAY_MS = 5 * 60 * 1000;
constexpr int AUTO_UPDATE_MAX_DELAY_MS = 30 * 60 * 1000;

void logSystemFonts()
{
    QFontDatabase fonts;
    qInfo() << "Available system fonts: " << fonts.families().join(QStringLiteral(", "));
}

// The system's proxy for the publisher's download server; the last one the
// system names is the one that stays stored.
void takeSystemProxy(SettingsManager* settings)
{
    const QUrl server(PublisherServices(settings->getSettings()).downloadServer());
    const QList<QNetworkProxy> proxies
        = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(server, QNetworkProxyQuery::UrlRequest));
    for (const QNetworkProxy& proxy : proxies)
        settings->updateSettings([proxy](SelfSettings& selfSettings) { selfSettings.setProxyConfig(proxy); });
}

void setupCleaningUpOldStdOutputFiles(QApplication* app)
{
    WorkerThread::runInThread([] {
        Processes::cleanupOldStdOutputFiles();
        // Temporary folders of instances that were killed.
        ProgramTemporaryDir::removeStale();
    });
    auto* timer = new QTimer(app);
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
    auto* manager = new QNetworkConfigurationManager(QCoreApplication::instance());
    const QList<QNetworkConfiguration> configurations = manager->allConfigurations();
    qInfo() << configurations.size() << "network configurations available";
    for (const QNetworkConfiguration& configuration : configurations)
        qInfo().noquote() << describeConfiguration(configuration);
    qInfo().noquote() << "Default configuration:" << describeConfiguration(manager->defaultConfiguration());
    QObject::connect(manager, &QNetworkConfigurationManager::onlineStateChanged, manager,
        [](bool online) { qInfo() << (online ? "Now online" : "Gone offline"); });
}
QT_WARNING_POP

void finishStartup(CommandLine* commandLine, NotificationsProxy* notifications, MainWindow* mainWindow, StatisticsManager* statistics,
    CEFMainWindowImpl* window)
{
    if (!commandLine->isMinimize()) {
        notifications->showWindow();
        if (commandLine->isUpdateFailed())
            notifications->showErrorMessage(QStringLiteral("Failed to access installation dir ") + OS::getApplicationInstallDir()
                + QStringLiteral(". Older version is re-started. Please re-install ") + Notifications::getDefaultTitle()
                + QStringLiteral(" manually"));
    }
    reportNetwork();
    QObject::connect(mainWindow, &MainWindow::onWindowHidden, statistics, &StatisticsManager::endSession);
    window->setBrowserLoading(false);
}

// The account's start-up: its configuration, then up to four tries to load
// the stored tokens, 1, 2, 4 and 8 seconds apart.
void startAccount(HVAccount* account)
{
    WorkerThread::runInThread([account] {
        account->resolveHVAConfig();
        for (int attempt = 0; attempt < 4; ++attempt) {
            const Result<void> loaded = account->loadTokensOnStart();
            if (loaded.ok)
                return;
            qDebug() << loaded.error;
            QThread::sleep(1UL << attempt);
        }
    });
}

void registerHotkey(UGlobalHotkeys* hotkeys, const QString& key, const char* message)
{
    qInfo() << message << key;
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

    void operator()(const SelfSettings& oldSettings, const SelfSettings& newSettings) const
    {
        if (osIntegration)
            osIntegration->onSettingsChange(settings);
        statistics->onSettingsChange(newSettings, oldSettings);
        localFeed->onSettingsChange(settings, localApplications);
        if (oldSettings.getApplicationInstallDirectory() != newSettings.getApplicationInstallDirectory()
            || oldSettings.getOrdering() != newSettings.getOrdering()
            || oldSettings.getShellLinksEnabled() != newSettings.getShellLinksEnabled())
            applicationManager->scheduleApplicationsListRefresh(SELF_SETTINGS_CHANGED);
        if (oldSettings.getAllToolsAutoUpdateEnabled() != newSettings.getAllToolsAutoUpdateEnabled())
            applicationManager->setAutoUpdateAllTools(newSettings.getAllToolsAutoUpdateEnabled());
        if (oldSettings.getGlobalHotkey() != newSettings.getGlobalHotkey()) {
            hotkeys->unregisterAllHotkeys();
            const QString key = settings->getSettings().getGlobalHotkey();
            if (key.isEmpty())
                qInfo() << "Unregistered global hotkey";
            else
                registerHotkey(hotkeys, key, "Registering new global hotkey");
        }
        if (oldSettings.getChannelRollbackHistoryDepth() != newSettings.getChannelRollbackHistoryDepth()
            && newSettings.getChannelRollbackHistoryDepth() == 1)
            applicationManager->purgeOldVersions(true);
    }
};

} // namespace

void presentCriticalMessages()
{
    CriticalMessages::setPresenter(
        [](const QString& title, const QString& text) { QMessageBox::critical(nullptr, title, text, QMessageBox::Ok); });
}

void setupUIApplication(QApplication* app, Capabilities* capabilities, SingleApplicationInstanceController* instanceController,
    SettingsManager* settings, ProgressManager* progress, HVAccount* account, ChannelSettingsManager* channelSettings,
    OSIntegrationManager* osIntegration, CommandLine* commandLine, const QString& logFilePath)
{
    logSystemFonts();
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (trayAvailable && !commandLine->isWindowMode())
        QGuiApplication::setQuitOnLastWindowClosed(false);
    takeSystemProxy(settings);

    auto* privacyPolicy = new HVPrivacyPolicy(settings, app, PRIVACY_POLICY_SETTINGS_VERSION_KEY);
    auto* notifications = new NotificationsProxy(app);
    auto* localFeed = new LocalApplicationsFeed(settings, notifications, app);
    auto* filters = new ApplicationFilters(app);
    const Result<SignatureManager*> signatureManager = SignatureManager::create(QStringLiteral(":/feed-ca.crt"), app);
    if (!signatureManager.ok) {
        qCritical() << "Failed to create signatures manager. " << signatureManager.error;
        QMessageBox::critical(nullptr, Notifications::getDefaultTitle(),
            QStringLiteral("Failed to load signatures. ") + signatureManager.error, QMessageBox::Ok);
        QCoreApplication::quit();
        return;
    }

    auto* remoteApplications = new RemoteApplications(signatureManager.value, privacyPolicy->userIdOnMachine(), progress, settings, app);
    auto* statistics = new StatisticsManager(privacyPolicy->deviceId(), settings, progress, app);
    auto* detectedFeed = new DetectedApplicationsFeed(remoteApplications, app);
    auto* pendingActions = new ApplicationPendingActions(progress, app);
    auto* localApplications = new LocalApplications(localFeed, detectedFeed, settings, channelSettings, statistics, pendingActions, app);
    auto* updateDecision
        = ownedBy(app, new UpdateManagerLocalApplicationsFilter(remoteApplications, settings, capabilities, Build::Version));
    auto* updateManager = new UpdateManager(remoteApplications, localApplications, localFeed, notifications, progress, pendingActions,
        settings, capabilities, statistics, updateDecision, app);
    auto* updateFilter = new UpdateManagerApplicationsFilter(updateManager);
    updateFilter->setParent(app);
    filters->addFilter(updateFilter);
    filters->addFilter(new VisualStudioApplicationsFilter(app));
    // The desktop-links handler: the first install hook and the manager's link handler.
    OSLinks* osLinks = ownedBy(app, osIntegration->createActivationHandler(channelSettings));
    auto* holder = ownedBy(app, new ApplicationManagerModelHolderImpl());
    auto* historyHolder = ownedBy(app, new LocalApplicationsHistoryHolder());
    auto* connector = new UIApiConnector(app);
    auto* ostrandSettings = ownedBy(app, new OstrandSettings(historyHolder, localApplications));
    auto* uninstallFeedback = ownedBy(
        app, new UninstallFeedbackHandler(localApplications, [connector](const RemoteFeedItem& item, const QJsonObject& feedback) {
            emit connector->showUninstallFeedbackPrompt(item, feedback);
        }));
    auto* scriptNames = ownedBy(app, new OSShellLaunchersScriptNameResolver(channelSettings));
    auto* scriptConflicts = ownedBy(app, new OSShellLauncherConflictsResolver(holder, scriptNames));
    auto* shellLaunchers = ownedBy(app, new OSShellLaunchers(settings, scriptNames, scriptConflicts));
    auto* velmarkInstaller = ownedBy(app, new VelmarkInstaller(channelSettings, localApplications, progress));
    const QList<ApplicationHandler*> installHooks { osLinks, shellLaunchers, ostrandSettings, velmarkInstaller, uninstallFeedback };
    auto* activeHandler = ownedBy(app, new LocalApplicationsActiveHandler(channelSettings, historyHolder));
    const QList<SettingsModelSectionProvider*> sectionProviders { ownedBy(app, new OstrandSettingsModelSectionProvider(channelSettings)),
        ownedBy(app, new VelmarkSettingsModelSectionProvider()),
        ownedBy(app, new OSShellLaunchersSettingsModelSectionProvider(settings, scriptNames, scriptConflicts)),
        ownedBy(app, new CustomNameSettingsModelSectionProvider(holder)) };
    auto* projectCache = ownedBy(app, new ProjectCache());
    auto* ostrandProjects = new OstrandProjectSource(projectCache, app);
    QList<ProjectSource*> projectSources { ostrandProjects };
    if (OS::isWindows)
        projectSources << new VisualStudioProjectSource(localApplications, app);
    auto* projectsManager = new ProjectsManager(projectSources, localApplications, app, settings);
    if (settings->isFileWatcherAllowed())
        ostrandProjects->watchRecentProjectsFileForChanges();

    auto* builder = ownedBy(app, new ApplicationManagerModelBuilder(settings, channelSettings, historyHolder));
    auto* facade = new ApplicationManagerModelHolderFacade(
        holder, localApplications, remoteApplications, builder, filters, channelSettings, projectsManager, sectionProviders, app);
    new OSShellLaunchersEvents(holder, shellLaunchers, channelSettings, settings, app);
    QObject::connect(
        facade, &ApplicationManagerModelHolderFacade::onModelUpdated, facade,
        [projectSources, projectsManager, holder] {
            const ApplicationManagerModel model = holder->modelCopy();
            for (ProjectSource* source : projectSources)
                source->setModel(model);
            projectsManager->setLocalDominatingItems(model.getLocalItems());
        },
        Qt::DirectConnection);
    auto* diskSize = new ApplicationManagerDiskSize(app);
    QObject::connect(facade, &ApplicationManagerModelHolderFacade::onModelUpdated, diskSize, [diskSize, holder](ModelUpdateReason reason) {
        if (reason == LOCAL_FEED_UPDATED)
            diskSize->recalculateSize(holder->modelCopy().getLocalEntries());
    });
    QObject::connect(settings, &SettingsManager::settingsChanged, projectsManager,
        [projectsManager](const SelfSettings& oldSettings, const SelfSettings& newSettings) {
            projectsManager->onSettingsChange(oldSettings, newSettings);
        });
    auto* modelSignals = new ApplicationManagerModelSignals(
        localApplications, remoteApplications, facade, diskSize, projectsManager, channelSettings, app);
    ApplicationManagerDependencies managerDependencies;
    managerDependencies.modelSignals = modelSignals;
    managerDependencies.applicationFilter = filters;
    managerDependencies.localApplications = localApplications;
    managerDependencies.remoteApplications = remoteApplications;
    managerDependencies.projectsManager = projectsManager;
    managerDependencies.modelHolder = holder;
    managerDependencies.diskSize = diskSize;
    managerDependencies.debug = commandLine->isDebug();
    managerDependencies.notifications = notifications;
    managerDependencies.progressManager = progress;
    managerDependencies.pendingActions = pendingActions;
    managerDependencies.channelSettings = channelSettings;
    managerDependencies.settingsManager = settings;
    managerDependencies.updateManager = updateManager;
    managerDependencies.osLinks = osLinks;
    managerDependencies.handlers = installHooks;
    managerDependencies.activeHandler = activeHandler;
    managerDependencies.sectionProviders = sectionProviders;
    managerDependencies.statistics = statistics;
    auto* applicationManager = new ApplicationManager(managerDependencies, app);
    new PurgeOldVersionsController(applicationManager, facade, app);
    localFeed->setLinksRefresh([applicationManager] { applicationManager->bulkUpdateOSLinks(); });
    const QList<RemoteFeedItemInstallHandler*> installHandlers { updateManager, applicationManager };
    auto* driftelManager = new DriftelManager(signatureManager.value, settings, progress, installHandlers, notifications, app);
    auto* protocolHandler = ownedBy(app, new HalvornProtocolHandler(applicationManager, driftelManager, settings, account, notifications));

    if (account)
        startAccount(account);

    if (commandLine->isInternalDumpFeed()) {
        InternalCommandLineOptionsHandler().handle(remoteApplications, app);
        return;
    }

    auto* api = new SelfApi(applicationManager, commandLine, account, privacyPolicy, projectsManager, osIntegration, progress,
        updateManager, driftelManager, remoteApplications, statistics, settings, connector, app);
    if (Build::isSNAPSHOT)
        QObject::connect(api, &SelfApi::errorNotify, notifications, &NotificationsProxy::showErrorMessage, Qt::DirectConnection);

    auto* dpi = new DPI(commandLine, app);
    auto* settingsMenu = new SettingsMenu(dpi, updateManager, osIntegration, applicationManager, notifications, logFilePath,
        commandLine->isDebug(), settings, api, connector, app);
    auto* window
        = new CEFMainWindowImpl(api, commandLine, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), settings, app);

    WorkerThread::runInThread([remoteApplications, localApplications, facade, applicationManager] {
        remoteApplications->preloadFeedFromResources();
        localApplications->updateLocalFeed();
        facade->updateModel(SCHEDULED_UPDATE);
        applicationManager->bulkUpdateOSLinks();
    });
    // A failed fetch is logged and keeps the feed preloaded from the resources.
    WorkerThread::runInThread([remoteApplications] { (void)remoteApplications->updateRemoteFeed(false); });

    auto* mainWindow = new MainWindow(app, api, connector, dpi, settingsMenu, settings, osIntegration, commandLine, window,
        trayAvailable && !commandLine->isWindowMode());
    mainWindow->setParent(app);
    auto* autoUpdate = new AutoUpdateManager(updateManager, settings, applicationManager, progress, pendingActions, facade,
        localApplications, modelSignals, &Win32Integration::isUnrestrictedConnection, AUTO_UPDATE_MIN_DELAY_MS, AUTO_UPDATE_MAX_DELAY_MS);
    autoUpdate->setParent(app);
    auto* hotkeys = ownedBy(app, new UGlobalHotkeys());
    notifications->setHost(NotificationHostChooser(app, dpi, mainWindow, settingsMenu, progress, applicationManager)
                               .choose(NotificationHostChooser::Desktop::current(trayAvailable)));

    QObject::connect(
        hotkeys, &UGlobalHotkeys::activated, hotkeys,
        [notifications] {
            qDebug() << "Activated via global hotkey";
            notifications->showWindow();
        },
        Qt::DirectConnection);
    if (account) {
        QObject::connect(account, &HVAccount::loggedIn, notifications, [notifications](bool ok, const QString& message) {
            if (ok) {
                notifications->showInfoMessage(message);
                notifications->showWindow();
            } else {
                notifications->showErrorMessage(message);
            }
        });
    }
    const QString hotkey = settings->getSettings().getGlobalHotkey();
    if (!hotkey.isEmpty())
        registerHotkey(hotkeys, hotkey, "Registering global hotkey");

    QObject::connect(settings, &SettingsManager::settingsChanged, settings,
        SettingsReactions { osIntegration, statistics, settings, localFeed, localApplications, applicationManager, hotkeys },
        Qt::QueuedConnection);
    QObject::connect(
        mainWindow, &MainWindow::onWindowShown, applicationManager,
        [statistics, privacyPolicy, applicationManager] {
            statistics->startSession();
            if (privacyPolicy->isAccepted())
                QTimer::singleShot(
                    5000, Qt::CoarseTimer, [applicationManager] { applicationManager->scheduleApplicationsListRefresh(WINDOW_SHOWN); });
        },
        Qt::QueuedConnection);
    auto* secondStart = ownedBy(app, new SecondStartMessages(notifications, protocolHandler, commandLine));
    QObject::connect(
        instanceController, &SingleApplicationInstanceController::messageAvailable, app,
        [secondStart](const QStringList& messages) { secondStart->handle(messages); }, Qt::QueuedConnection);
    if (!commandLine->getUrls().isEmpty()) {
        auto* firstStart = new FirstStartUrls(commandLine->getUrls(), secondStart, app);
        QObject::connect(privacyPolicy, &HVPrivacyPolicy::accepted, firstStart, &FirstStartUrls::consentGiven);
        QObject::connect(applicationManager, &ApplicationManager::refreshApplicationsList, firstStart, &FirstStartUrls::modelReady,
            Qt::QueuedConnection);
        if (privacyPolicy->isAccepted())
            firstStart->consentGiven();
    }
    QObject::connect(connector, &UIApiConnector::showWindow, notifications, &NotificationsProxy::showWindow);
    QObject::connect(connector, &UIApiConnector::quit, app, [] { QCoreApplication::quit(); });
    // Before the window closes, so that the page still shows the cancels.
    auto* orderlyQuit = new OrderlyQuit(progress, statistics, app);
    QObject::connect(app, &QCoreApplication::aboutToQuit, orderlyQuit, &OrderlyQuit::finishWork);
    QObject::connect(app, &QCoreApplication::aboutToQuit, window, &CEFMainWindowImpl::quit);
    QObject::connect(privacyPolicy, &HVPrivacyPolicy::accepted, applicationManager,
        [applicationManager] { applicationManager->scheduleApplicationsListRefresh(WINDOW_SHOWN); });
    if (osIntegration)
        QObject::connect(
            privacyPolicy, &HVPrivacyPolicy::accepted, app, [osIntegration, settings] { osIntegration->onConsentGiven(settings); });
    if (account)
        QObject::connect(account, &HVAccount::loggedIn, applicationManager,
            [applicationManager] { applicationManager->scheduleApplicationsListRefresh(LOGGED_IN); });

    setupCleaningUpOldStdOutputFiles(app);
    QTimer::singleShot(1, Qt::PreciseTimer, app, [commandLine, notifications, mainWindow, statistics, window] {
        finishStartup(commandLine, notifications, mainWindow, statistics, window);
    });
}
