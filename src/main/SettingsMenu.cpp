/*
 * Builds the menu's actions once, in the order they are shown, and ties each to the part of the
 * program that carries it out. Feedback and the log file go through one shared OpeningReport,
 * which does the opening on a worker and reports failures. The settings manager's modal signals
 * switch the whole list off and on. The actions belong to the application object, while most
 * connections use this menu as their context and end with it.
 */
#include "SettingsMenu.h"

#include "OpeningReport.h"
#include "desktop/OSIntegrationManager.h"
#include "foundation/Build.h"
#include "foundation/DesktopOpener.h"
#include "foundation/Notifications.h"
#include "foundation/OS.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "manager/ToolManagement.h"
#include "model/UIApiConnector.h"
#include "page/SelfApi.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QSysInfo>

namespace {

// The page's notice, through the event the page shows as one.
std::function<void(const QString&)> pageNotice(SelfApi* api)
{
    // An empty function, not one that does nothing: OpeningReport tests for it and falls back to a
    // notification.
    if (!api)
        return {};
    // The pointer is captured as it is, so the API object must outlive the returned function.
    return [api](const QString& sentence) {
        api->apiSignalInternal(QStringLiteral("onOpenFailed"), { { QStringLiteral("message"), sentence } });
    };
}

// Product, version and build date, then the kernel and the processor.
QString versionText()
{
    return Build::ApplicationFullNameVersionBuildDate + QStringLiteral("\r\nOS kernel ") + QSysInfo::kernelType() + QLatin1Char(' ')
        + QSysInfo::kernelVersion() + QStringLiteral(" on ") + QSysInfo::currentCpuArchitecture();
}

} // namespace

// The handlers keep the raw pointers passed in here, so the managers and the notification host
// must live as long as the menu can be triggered.
SettingsMenu::SettingsMenu(DPI* dpi, UpdateManager* updateManager, OSIntegrationManager* osIntegration, ToolManagement* applicationManager,
    Notifications* notifications, const QString& logFilePath, bool debug, SettingsManager* settingsManager, SelfApi* api,
    UIApiConnector* uiApiConnector, QApplication* app)
    : QObject(app)
    , m_settingsAction(new QAction(QStringLiteral("Settings"), app))
{
    (void)dpi, (void)updateManager, (void)debug;

    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Comma));
    connect(m_settingsAction, &QAction::triggered, uiApiConnector, &UIApiConnector::showSettingsPage);
    m_mainMenuActions << m_settingsAction;
    addSeparator(app);

    auto* version = new QAction(Build::ApplicationFullNameVersion, app);
    version->setToolTip(QStringLiteral("Click to copy to the clipboard"));
    // Queued, as for the commands below: the handler runs from the event loop once the emission of
    // the trigger has returned, so a message box it opens does not block the menu's own event
    // handling.
    connect(
        version, &QAction::triggered, this,
        [notifications] {
            // The clipboard gets more than the row shows: the build date, the kernel and the
            // processor are added.
            QGuiApplication::clipboard()->setText(versionText(), QClipboard::Clipboard);
            notifications->showInfoMessage(QStringLiteral("Version was copied to the clipboard"));
        },
        Qt::QueuedConnection);
    m_mainMenuActions << version;

    auto* checkForUpdates = new QAction(QStringLiteral("Check for Updates"), app);
    checkForUpdates->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_R));
    connect(
        checkForUpdates, &QAction::triggered, this,
        [applicationManager] { applicationManager->scheduleApplicationsListRefresh(ModelUpdateReason::USER_REQUEST); },
        Qt::QueuedConnection);
    m_mainMenuActions << checkForUpdates;
    addSeparator(app);

    // The same opener as the page's, saying the same sentences when nothing opens.
    auto* openings = new OpeningReport(notifications, uiApiConnector, pageNotice(api), this);
    auto* feedback = new QAction(QStringLiteral("Send Feedback…"), app);
    connect(
        feedback, &QAction::triggered, this,
        [settingsManager, openings] {
            // The settings are read at each trigger, so a later change of them counts. This
            // happens before the worker starts, which then gets only the finished address.
            const QString supportPage = PublisherServices(settingsManager->getSettings()).supportPage();
            openings->open([supportPage] { return DesktopOpener::open(supportPage, DesktopOpener::Kind::WebAddress); });
        },
        Qt::QueuedConnection);
    m_mainMenuActions << feedback;

    if (!logFilePath.isEmpty()) {
        auto* showLog = new QAction(QStringLiteral("Show Log File in %1").arg(osIntegration->getFileManagerName()), app);
        // The path is captured by value because the constructor's reference may be gone by the
        // time the command is used.
        connect(
            showLog, &QAction::triggered, this,
            [osIntegration, logFilePath, openings] {
                // openFile() runs on the worker thread, not on the menu's.
                openings->open([osIntegration, logFilePath] { return osIntegration->openFile(logFilePath); });
            },
            Qt::QueuedConnection);
        m_mainMenuActions << showLog;
    }
    addSeparator(app);

    auto* quit = new QAction(OS::isWindows ? QStringLiteral("Exit") : QStringLiteral("Quit ") + Build::ApplicationName, app);
    // Qt defines no standard Quit shortcut on Windows, so Alt+F4 is set by hand there; elsewhere
    // the platform's own binding applies.
    quit->setShortcut(OS::isWindows ? QKeySequence(Qt::ALT + Qt::Key_F4) : QKeySequence(QKeySequence::Quit));
    connect(
        quit, &QAction::triggered, app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    m_mainMenuActions << quit;

    // The quit command is in the list too, so it is disabled with the rest until the modal action
    // finishes.
    connect(settingsManager, &SettingsManager::modalActionProgress, this, [this] { setAllEnabled(false); });
    connect(settingsManager, &SettingsManager::modalActionFinished, this, [this] { setAllEnabled(true); });
}

void SettingsMenu::addSeparator(QApplication* app)
{
    auto* separator = new QAction(app);
    separator->setSeparator(true);
    // Separators go into the same list as the commands, so the order of the calls in the
    // constructor is the order of the menu.
    m_mainMenuActions << separator;
}

// Nested moves are not counted: the first finish enables everything.
void SettingsMenu::setAllEnabled(bool enabled)
{
    // qAsConst keeps the loop from detaching the list, whose data may be shared with copies
    // returned by getMainMenuActions().
    for (QAction* action : qAsConst(m_mainMenuActions))
        action->setEnabled(enabled);
}
