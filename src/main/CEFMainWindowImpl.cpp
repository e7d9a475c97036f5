/*
 * Runs the browser engine inside the Qt application: the constructor configures and starts it, and
 * a message pump does its work from Qt's event loop. Showing, placing, hiding and announcing go
 * through m_app to the window handler, and the signals tell the rest of the program. A null m_app
 * means that the engine failed to start or has been shut down, and the window methods then skip
 * the engine. quit must run while the engine can still work, as it waits for the browser to close.
 */
#include "CEFMainWindowImpl.h"

#include "AppBrowser.h"
#include "BrowserEngineState.h"
#include "HandlerBrowserProcess.h"
#include "HandlerClient.h"
#include "HandlerGUI.h"
#include "HandlerGUILinux.h"
#include "HandlerLifeSpan.h"
#include "MessagePump.h"
#include "PreConsentEngineStorage.h"
#include "RemoteDebugging.h"
#include "WindowAnnouncements.h"
#include "foundation/Build.h"
#include "foundation/CommandLine.h"
#include "foundation/CredentialAddress.h"
#include "foundation/OS.h"
#include "foundation/SettingsManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QUrl>
#include <QWidget>

#include <X11/Xlib.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Xlib's default handler ends the program on any protocol error; this one logs the error and lets
// the program go on. Xlib ignores the returned value.
int XErrorHandlerImpl(Display* display, XErrorEvent* event)
{
    (void)display;
    qWarning() << "X error received: "
               << "type " << event->type << ", "
               << "serial " << event->serial << ", "
               << "error_code " << static_cast<int>(event->error_code) << ", "
               << "request_code " << static_cast<int>(event->request_code) << ", "
               << "minor_code " << static_cast<int>(event->minor_code);
    return 0;
}

int XIOErrorHandlerImpl(Display* display)
{
    (void)display;
    return 0;
}

} // namespace

void setupCEFHelperProcess(CefSettings& settings)
{
    char executable[4096] = {};
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
    // One byte stays zero, so a path of the whole buffer is still ended.
    const ssize_t length = readlink(link, executable, sizeof(executable) - 1);
    const std::string executablePath = length == -1 ? std::string() : std::string(executable);
    // The helper lies beside the program under its name with a suffix: "/opt/app/bin/prog" gives
    // "/opt/app/bin/prog-helper".
    const std::string helperPath = executablePath + "-helper";
    settings.browser_subprocess_path = CefString(helperPath);
}

// The pump is created before the engine, as the engine may ask for work while it starts. Its
// callbacks read m_app at the time of the call, so they follow the engine's state. A given
// engineStart takes the place of CefInitialize.
CEFMainWindowImpl::CEFMainWindowImpl(SelfApi* api, CommandLine* commandLine, const QString& dataLocation, SettingsManager* settings,
    QObject* parent, const EngineStart& engineStart, EngineData engineData)
    : QObject(parent)
    , m_dataLocation(dataLocation)
    , m_commandLine(commandLine)
    , m_settingsManager(settings)
    , m_pump(new MessagePump(
          [] { CefDoMessageLoopWork(); }, [this] { return m_app.get() != nullptr; }, this, [this] { return isPageWindowShown(); }))
{
    CefMainArgs mainArgs;
    XSetErrorHandler(XErrorHandlerImpl);
    XSetIOErrorHandler(XIOErrorHandlerImpl);

    CefRefPtr<HandlerGUI> gui = new HandlerGUILinux((commandLine && commandLine->isWindowMode()) || OS::isLinux);
    gui->setFrameListener([this] { emit frameChanged(); });
    m_app = new AppBrowser(this, api, gui);
    // All changes to these settings must come before the start below, which reads them once.
    CefSettings cefSettings = m_app->SetupApplication();
    if (engineData == EngineData::InRuntimeFolderUntilConsent)
        PreConsentEngineStorage::redirect(cefSettings);
    // The engine then runs no loop of its own but asks for each turn of work, which the pump
    // carries out.
    cefSettings.external_message_pump = 1;
    if (RemoteDebugging::isRequested(Build::isSNAPSHOT))
        cefSettings.remote_debugging_port = RemoteDebugging::PORT;
    setupCEFHelperProcess(cefSettings);

    // Starting the engine may replace the program's SIGCHLD handler, so the current one is
    // remembered here and put back afterwards. If the program had none, whatever the engine
    // installed stays.
    struct sigaction saved = {};
    sigaction(SIGCHLD, nullptr, &saved);
    const bool started
        = engineStart ? engineStart(mainArgs, cefSettings, m_app.get()) : CefInitialize(mainArgs, cefSettings, m_app.get(), nullptr);
    if (saved.sa_handler != SIG_DFL) {
        struct sigaction replaced = {};
        sigaction(SIGCHLD, &saved, &replaced);
        // Only a handler the engine put in place of the program's own is
        // lost by putting the program's back; finding the program's own
        // there is no loss at all.
        if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != saved.sa_handler)
            qCritical() << "Lost SIGCHLD handler from CEF";
    }
    if (!started) {
        // Nothing of the browser can work; end the program instead of
        // running without its window.
        qCritical() << "Failed to initialize the browser engine. Exiting";
        // From here on the window methods find no engine and do nothing with it.
        m_app = nullptr;
        // Queued, because exit has no effect before the event loop runs, and this constructor may
        // run earlier than that.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return;
    }
    // Reached only after a successful start, so a failed engine is not marked for shutdown.
    BrowserEngineState::markStarted();
}

void CEFMainWindowImpl::processCefMessagePump(qint64 delayMs) { m_pump->request(delayMs); }

// The engine may ask for work from any of its threads; the queued call moves the request to the
// thread of this object, where the pump is used.
void CEFMainWindowImpl::schedulePumpWork(qint64 delayMs)
{
    QMetaObject::invokeMethod(
        this, [this, delayMs] { processCefMessagePump(delayMs); }, Qt::QueuedConnection);
}

bool CEFMainWindowImpl::isPageWindowShown() const
{
    if (!m_app)
        return false;
    CefRefPtr<HandlerGUI> gui = m_app->GetAmbrelBrowserProcessHandler()->gui;
    return gui && gui->isShown();
}

// The heartbeat and the signal do not depend on the engine, so listeners hear of a shown window
// even when m_app is null.
void CEFMainWindowImpl::showWindowAt(QPoint pos, QSize size, double zoom)
{
    qInfo() << "Show window at: " << pos << size << "zoom: " << zoom;
    m_pump->startHeartbeat();
    if (m_app) {
        CefRefPtr<HandlerGUI> gui = m_app->GetAmbrelBrowserProcessHandler()->gui;
        // Set before the window shows, so that closing it from the window manager is noticed from
        // the start.
        gui->setClosedToHideListener([this] { onClosedToHide(); });
        gui->onShowWindow(gui->browser, pos.x(), pos.y(), size.width(), size.height(), zoom);
    }
    emit onWindowShown();
}

// Only moves and resizes: unlike showWindowAt it leaves the heartbeat alone and emits no signal.
void CEFMainWindowImpl::placeWindowAt(QPoint pos, QSize size)
{
    qInfo() << "Place window at: " << pos << size;
    if (CefRefPtr<HandlerGUI> gui = pageWindow())
        gui->onPlaceWindow(gui->browser, pos.x(), pos.y(), size.width(), size.height());
}

CefRefPtr<HandlerGUI> CEFMainWindowImpl::pageWindow() const { return m_app ? m_app->GetAmbrelBrowserProcessHandler()->gui : nullptr; }

// No value means that there is no window handler or that the handler does not know the frame.
std::optional<QMargins> CEFMainWindowImpl::frameExtents() const
{
    CefRefPtr<HandlerGUI> gui = pageWindow();
    return gui ? gui->frameExtents() : std::nullopt;
}

std::optional<QRect> CEFMainWindowImpl::frameGeometry() const
{
    CefRefPtr<HandlerGUI> gui = pageWindow();
    return gui ? gui->frameGeometry() : std::nullopt;
}

bool CEFMainWindowImpl::windowManagerTellsFrames() const
{
    CefRefPtr<HandlerGUI> gui = pageWindow();
    return gui && gui->windowManagerTellsFrames();
}

void CEFMainWindowImpl::hideWindow()
{
    qInfo() << "Hide window signal";
    m_pump->stopHeartbeat();
    if (m_app) {
        CefRefPtr<HandlerGUI> gui = m_app->GetAmbrelBrowserProcessHandler()->gui;
        gui->onHideWindow(gui->browser);
    }
    emit onWindowHidden();
}

// The window is already hidden here, so this does what hideWindow does except for telling the
// handler to hide it.
void CEFMainWindowImpl::onClosedToHide()
{
    qInfo() << "Window closed from the window manager; it is hidden";
    m_pump->stopHeartbeat();
    emit onWindowHidden();
}

void CEFMainWindowImpl::announce(const QString& text)
{
    // A shown window also implies that m_app and its handler exist, so neither is checked again
    // below. A text that arrives while the window is hidden is dropped, not kept for later.
    if (!isPageWindowShown())
        return;
    CefRefPtr<HandlerGUI> gui = m_app->GetAmbrelBrowserProcessHandler()->gui;
    if (!gui->browser)
        return;
    // The toolkit's own widget of the browser's top-level window.
    QWidget* window = QWidget::find(static_cast<WId>(gui->browser->GetHost()->GetWindowHandle()));
    // Qt finds only windows that are widgets of this process.
    if (!window)
        return;
    // Announcements belong to one top-level window, so a new window needs a new object.
    if (!m_announcements || m_announcements->window() != window)
        m_announcements = new WindowAnnouncements(window);
    m_announcements->announce(text);
}

// Closes the browser and waits for it. m_app is released only after that, because the pump's
// callbacks and the handlers are still needed while the browser closes.
void CEFMainWindowImpl::quit()
{
    qInfo() << "Shutting down the UI";
    if (!m_app) {
        m_pump->shutDown({}, {});
        return;
    }
    CefRefPtr<HandlerBrowserProcess> processHandler = m_app->GetAmbrelBrowserProcessHandler();
    CefRefPtr<HandlerLifeSpan> lifeSpan;
    // The first function fills lifeSpan and the second reads it, so they must run in this order.
    // Both refer to local variables and may not be kept beyond this call.
    m_pump->shutDown(
        [&] {
            qDebug() << "Stopping lifespan handler";
            processHandler->gui->quit();
            lifeSpan = processHandler->client->GetOurLifeSpanHandler();
            qDebug() << "Waiting for lifespan handler to stop";
        },
        [&] { return lifeSpan->isShutdown(); });
    qInfo() << "Done";
    m_app = nullptr;
}

namespace {

bool isTrustedPageAddress(const QString& address)
{
    // Strict parsing makes a malformed address invalid instead of repairing it, so what is checked
    // is what was written.
    const QUrl url(address, QUrl::StrictMode);
    return (url.isValid() && url.scheme() == QLatin1String("qrc")) || CredentialAddress::isAccepted(url);
}

} // namespace

// Only a snapshot build looks at the address in the settings; every other build opens the built-in
// page. A refused address falls back to that page too, with a warning that names just scheme and
// host, so the rest of the address stays out of the log.
std::string CEFMainWindowImpl::url() const
{
    if (Build::isSNAPSHOT) {
        const QString internalUrl = m_settingsManager->getSettings().internalUiUrl();
        if (isTrustedPageAddress(internalUrl))
            return internalUrl.toStdString();
        // The page gets the program's API: no address anyone on the way could swap.
        if (!internalUrl.isEmpty())
            qWarning().noquote() << "Ignoring the page address of the settings" << CredentialAddress::schemeAndHost(internalUrl)
                                 << ": only the built-in page, https, or http on this machine is opened";
    }
    return "qrc://ui/";
}
