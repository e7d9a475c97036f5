#include "impl/Context.h"

#include "impl/AccessibleNameChanges.h"
#include "impl/BrowserImpl.h"
#include "impl/LogTarget.h"
#include "impl/ProcessState.h"
#include "impl/RedirectInterceptor.h"
#include "impl/SchemeHandler.h"
#include "include/base/cef_logging.h"
#include "include/cef_linux.h"
#include "include/wrapper/cef_closure_task.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QX11Info>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace cefimpl {

namespace {
    Context* g_context = nullptr;
    Display* g_display = nullptr;
    // Set when the display was handed out since the last flush: a caller's
    // requests wait in Xlib's buffer until then. An idle program hands it out
    // for nothing, and a flush with nothing to send still reads the socket
    // twice on each turn of the event loop.
    bool g_displayHandedOut = false;

    QString text(const CefString& s) { return QString::fromStdU16String(s.ToString16()); }

    // Engine switches from the application's command-line callback, for the
    // engine's own flag variable (read when the engine starts); "disable-gpu"
    // also chooses the views' scene graph.
    void passSwitches(CefRefPtr<CefApp> app, const CefSettings& settings)
    {
        QStringList flags;
        const QString existing = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!existing.isEmpty())
            flags << existing;
        if (app) {
            CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
            app->OnBeforeCommandLineProcessing(CefString(), commandLine);
            std::vector<CefString> argv;
            commandLine->GetArgv(argv);
            for (size_t i = 1; i < argv.size(); ++i)
                flags << text(argv[i]);
        }
        if (!settings.locale.empty())
            flags << QStringLiteral("--lang=") + text(settings.locale);
        // The sandbox and debugging switches go with the flags, not as variables of
        // their own: adding a variable now, while other threads run, can move the
        // environment under a reader; the flag variable exists from the start.
        if (settings.no_sandbox)
            flags << QStringLiteral("--no-sandbox");
        if (settings.remote_debugging_port > 0)
            flags << QStringLiteral("--remote-debugging-port=") + QString::number(settings.remote_debugging_port);
        if (!flags.isEmpty())
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toUtf8());
        // Without the GPU the engine composes its frames in software; the view
        // then shows them without OpenGL too. Where OpenGL is itself software
        // (a virtual machine, a virtual X server), its first frame would
        // otherwise compile shaders on the main thread for about 150 ms,
        // while the page waits for that thread. QT_QUICK_BACKEND still wins.
        if (flags.contains(QStringLiteral("--disable-gpu")) && !qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
            QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        if (!settings.browser_subprocess_path.empty())
            qputenv("QTWEBENGINEPROCESS_PATH", text(settings.browser_subprocess_path).toUtf8());
        // On Linux the engine keeps its pages from assistive technology
        // unless asked: a screen reader would find the window empty. The
        // tree is only built once the toolkit's accessibility bridge is
        // active, that is, once it has joined the desktop's accessibility bus.
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    }

    class ClosureTask : public CefTask {
    public:
        explicit ClosureTask(std::function<void()> closure)
            : m_closure(std::move(closure))
        {
        }
        void Execute() override
        {
            if (m_closure)
                m_closure();
        }

    private:
        std::function<void()> m_closure;
        IMPLEMENT_REFCOUNTING(ClosureTask);
    };

} // namespace

Context* Context::get() { return g_context; }

Context* Context::create(const CefSettings& settings, CefRefPtr<CefApp> app)
{
    g_context = new Context(settings, app);
    g_context->setUpEngine();
    return g_context;
}

void Context::destroy()
{
    Context* context = g_context;
    if (!context)
        return;
    const QList<BrowserImpl*> open = context->m_browsers;
    for (BrowserImpl* browser : open)
        browser->closeNow();
    context->m_tasks->clear();
    // Pages go before their profile.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    g_context = nullptr;
    delete context;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

Context::Context(const CefSettings& settings, CefRefPtr<CefApp> app)
    : QObject(nullptr)
    , m_settings(settings)
    , m_app(app)
{
    m_tasks = new TaskQueue(this);
    if (app)
        m_browserProcessHandler = app->GetBrowserProcessHandler();
    CefRefPtr<CefApp> rendererApp = ProcessState::instance().rendererApp();
    if (rendererApp)
        m_renderProcessHandler = rendererApp->GetRenderProcessHandler();
    if (!m_renderProcessHandler && app)
        m_renderProcessHandler = app->GetRenderProcessHandler();
    if (settings.external_message_pump && m_browserProcessHandler) {
        CefRefPtr<CefBrowserProcessHandler> handler = m_browserProcessHandler;
        m_tasks->setPumpRequest([handler](int64 delay) { handler->OnScheduleMessagePumpWork(delay); });
    }
}

Context::~Context()
{
    m_tasks->setPumpRequest(nullptr);
    delete m_profile;
}

void Context::setUpEngine()
{
    AccessibleNameChanges::install();
    const QString dataPath = text(m_settings.user_data_path);
    if (dataPath.isEmpty()) {
        m_profile = new QWebEngineProfile();
    } else {
        m_profile = new QWebEngineProfile(QStringLiteral("browser"));
        m_profile->setPersistentStoragePath(dataPath);
        const QString cachePath = text(m_settings.cache_path);
        if (!cachePath.isEmpty())
            m_profile->setCachePath(cachePath);
    }
    if (!m_settings.locale.empty())
        m_profile->setHttpAcceptLanguage(text(m_settings.locale));
    if (!m_settings.user_agent.empty())
        m_profile->setHttpUserAgent(text(m_settings.user_agent));
    m_interceptor = new RedirectInterceptor(this);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    m_schemeHandler = new SchemeHandler(this);
    for (const RegisteredScheme& scheme : ProcessState::instance().schemes())
        m_profile->installUrlSchemeHandler(scheme.engineName.toUtf8(), m_schemeHandler);

    if (m_browserProcessHandler) {
        CefRefPtr<CefBrowserProcessHandler> handler = m_browserProcessHandler;
        m_tasks->post(CefCreateClosureTask([handler] { handler->OnContextInitialized(); }), 0);
    }
}

void Context::addBrowser(BrowserImpl* browser)
{
    if (m_browsers.contains(browser))
        return;
    browser->AddRef();
    m_browsers.append(browser);
}

void Context::removeBrowser(BrowserImpl* browser)
{
    if (m_browsers.removeOne(browser))
        browser->Release();
}

BrowserImpl* Context::browserForInitiator(const QString& publicInitiatorOrigin) const
{
    for (BrowserImpl* browser : m_browsers)
        if (!publicInitiatorOrigin.isEmpty() && browser->startOrigin() == publicInitiatorOrigin)
            return browser;
    return m_browsers.isEmpty() ? nullptr : m_browsers.first();
}

bool Context::registerFactory(const QString& scheme, const QString& domain, CefRefPtr<CefSchemeHandlerFactory> factory)
{
    if (!ProcessState::instance().isPublicScheme(scheme))
        return false;
    if (factory)
        m_factories[scheme][domain.toLower()] = factory;
    else
        m_factories[scheme].remove(domain.toLower());
    return true;
}

void Context::clearFactories() { m_factories.clear(); }

CefRefPtr<CefSchemeHandlerFactory> Context::factoryFor(const QString& engineScheme, const QString& host) const
{
    for (const RegisteredScheme& scheme : ProcessState::instance().schemes()) {
        if (scheme.engineName != engineScheme)
            continue;
        const auto byDomain = m_factories.value(scheme.publicName);
        if (byDomain.contains(host.toLower()))
            return byDomain.value(host.toLower());
        return byDomain.value(QString());
    }
    return nullptr;
}

void Context::ensureRenderThread()
{
    if (m_renderThreadStarted)
        return;
    m_renderThreadStarted = true;
    if (m_browserProcessHandler)
        m_browserProcessHandler->OnRenderProcessThreadCreated(CefListValue::Create());
    if (m_renderProcessHandler) {
        m_renderProcessHandler->OnRenderThreadCreated(CefListValue::Create());
        m_renderProcessHandler->OnWebKitInitialized();
    }
}

} // namespace cefimpl

using cefimpl::Context;

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*)
{
    (void)args;
    if (Context::get() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        LOG(ERROR) << "CefInitialize needs a QApplication and runs once";
        return false;
    }
    cefimpl::setLogTarget(QString::fromStdU16String(settings.log_file.ToString16()), settings.log_severity);
    cefimpl::passSwitches(application, settings);
    Context::create(settings, application);
    return true;
}

void CefShutdown()
{
    Context::destroy();
    cefimpl::ProcessState::instance().clearRendererApp();
    if (cefimpl::g_display) {
        XCloseDisplay(cefimpl::g_display);
        cefimpl::g_display = nullptr;
    }
}

void CefDoMessageLoopWork()
{
    if (Context* context = Context::get())
        context->tasks()->runDue();
}

void CefRunMessageLoop() { QCoreApplication::exec(); }

void CefQuitMessageLoop() { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); }

bool CefCurrentlyOn(CefThreadId threadId)
{
    (void)threadId;
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) { return CefPostDelayedTask(threadId, task, 0); }

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms)
{
    (void)threadId;
    Context* context = Context::get();
    if (!context || !task)
        return false;
    context->tasks()->post(task, delay_ms);
    return true;
}

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) { return new cefimpl::ClosureTask(std::move(closure)); }

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name, CefRefPtr<CefSchemeHandlerFactory> factory)
{
    Context* context = Context::get();
    return context
        && context->registerFactory(
            QString::fromStdString(scheme_name.ToString()).toLower(), QString::fromStdString(domain_name.ToString()), factory);
}

bool CefClearSchemeHandlerFactories()
{
    if (Context* context = Context::get())
        context->clearFactories();
    return true;
}

Display* cef_get_xdisplay()
{
    using cefimpl::g_display;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return g_display;
    // The toolkit creates and changes the same windows over a connection of
    // its own: what it asked for so far reaches the server before the
    // caller's requests on this one.
    if (xcb_connection_t* toolkit = QX11Info::connection())
        xcb_flush(toolkit);
    if (g_display) {
        cefimpl::g_displayHandedOut = true;
        return g_display;
    }
    g_display = XOpenDisplay(nullptr);
    // Requests on this connection are sent when the event loop goes idle,
    // once a caller has had the display since the last flush.
    if (g_display && QAbstractEventDispatcher::instance())
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, QCoreApplication::instance(), [] {
            if (cefimpl::g_display && cefimpl::g_displayHandedOut)
                XFlush(cefimpl::g_display);
            cefimpl::g_displayHandedOut = false;
        });
    cefimpl::g_displayHandedOut = g_display != nullptr;
    return g_display;
}
