/*
 * Runs the engine inside the test process and wraps one page with its client, window and delegate.
 * The renderer application is registered first, then startEngine() initialises the engine and
 * waits for its context, and after that pages can be made. A page's queries pass through the
 * client's router to TestQueryHandler, which stores reports and answers the rest by their prefix.
 * TestPage::run() sends script the other way, and waitReport() waits for the answer. The callbacks
 * mostly record what they were given, for the tests to compare.
 */
#include "TestBrowser.h"

#include "TestResourceHandler.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

namespace {
// These references keep both applications alive for the whole run. renderer() and browserApp()
// hand out plain pointers to them, null until the matching setup call has been made.
CefRefPtr<TestRendererApp> rendererApp;
CefRefPtr<TestBrowserApp> browserApplication;

QString qtText(const CefString& text) { return QString::fromStdU16String(text.ToString16()); }
CefString cefText(const QString& text) { return CefString(text.toStdU16String()); }
} // namespace

void TestBrowserProcessHandler::OnContextInitialized()
{
    CefRegisterSchemeHandlerFactory(CefString("qrc"), CefString(), new TestSchemeFactory());
    // Set last, because startEngine() takes it as the sign that the scheme factory is in place and
    // pages may load.
    contextInitialized = true;
}

void TestBrowserProcessHandler::OnScheduleMessagePumpWork(int64 delay_ms)
{
    // Recorded as it came, before negative values are raised to 0, so that tests see what the
    // engine asked for.
    pumpRequests.append(delay_ms);
    const int delay = static_cast<int>(std::max<int64>(0, delay_ms));
    // The request may come from another thread, so the timer is started from the application's own
    // event loop. Earlier timers are not cancelled, so work may be done more often than asked for.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delay] { QTimer::singleShot(delay, [] { CefDoMessageLoopWork(); }); }, Qt::QueuedConnection);
}

void TestBrowserApp::OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line)
{
    (void)process_type;
    command_line->AppendSwitch(CefString("disable-gpu"));
    command_line->AppendSwitch(CefString("disable-extensions"));
    command_line->AppendSwitch(CefString("disable-plugins"));
    command_line->AppendSwitchWithValue(CefString("disable-features"), CefString("NetworkService"));
}

// The prefix of the request decides the answer. Returning false leaves a query to the router,
// which fails it for the page.
bool TestQueryHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request,
    bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
{
    (void)browser;
    (void)frame;
    (void)persistent;
    const QString text = qtText(request);
    requests << text;
    if (text.startsWith(QLatin1String("report:"))) {
        // Skips the seven characters of "report:". Text that is not a JSON object is stored as an
        // empty object and so matches no kind.
        reports << QJsonDocument::fromJson(text.mid(7).toUtf8()).object();
        callback->Success(CefString());
        return true;
    }
    if (text.startsWith(QLatin1String("echo:"))) {
        callback->Success(cefText(text.mid(5)));
        return true;
    }
    if (text.startsWith(QLatin1String("fail:"))) {
        // "fail:42:a:b" gives the code 42 and the text "a:b": the parts from the third on are
        // joined again, so the text may hold colons.
        const QStringList parts = text.split(QLatin1Char(':'));
        callback->Failure(parts.value(1).toInt(), cefText(parts.mid(2).join(QLatin1Char(':'))));
        return true;
    }
    if (text == QLatin1String("hold")) {
        // Claims the query but keeps just its id. Without the callback it cannot be answered, so
        // it stays pending until it is cancelled.
        held << query_id;
        return true;
    }
    return false;
}

void TestQueryHandler::OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id)
{
    (void)browser;
    (void)frame;
    canceled << query_id;
}

bool TestDialogHandler::OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title,
    const CefString& default_file_path, const std::vector<CefString>& accept_filters, int selected_accept_filter,
    CefRefPtr<CefFileDialogCallback> callback)
{
    (void)browser, (void)default_file_path, (void)accept_filters, (void)selected_accept_filter;
    modes << mode;
    titles << qtText(title);
    // Answers within the call, so the test has to set the answer before it asks for the dialog.
    if (answer.isEmpty())
        callback->Cancel();
    else
        callback->Continue(0, { cefText(answer) });
    return true;
}

TestClient::TestClient()
    : router(CefMessageRouterBrowserSide::Create(CefMessageRouterConfig()))
    , dialogs(new TestDialogHandler())
{
}

// The router holds a plain pointer to a member of this object, so it must let go before the member
// is destroyed.
TestClient::~TestClient() { router->RemoveHandler(&queries); }

bool TestClient::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process, CefRefPtr<CefProcessMessage> message)
{
    return router->OnProcessMessageReceived(browser, frame, source_process, message);
}

bool TestClient::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
    const CefString& target_frame_name, WindowOpenDisposition target_disposition, bool user_gesture, const CefPopupFeatures& popupFeatures,
    CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client, CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>& extra_info,
    bool* no_javascript_access)
{
    (void)browser, (void)frame, (void)target_frame_name, (void)target_disposition, (void)user_gesture;
    (void)popupFeatures, (void)windowInfo, (void)client, (void)settings, (void)extra_info, (void)no_javascript_access;
    popups << qtText(target_url);
    // True cancels the popup; its address has been noted just before.
    return true;
}

void TestClient::OnAfterCreated(CefRefPtr<CefBrowser> created)
{
    events << QStringLiteral("afterCreated");
    // From now on TestPage::run() has a frame to run scripts in.
    browser = created;
    router->AddHandler(&queries, true);
}

bool TestClient::DoClose(CefRefPtr<CefBrowser> closing)
{
    events << QStringLiteral("doClose");
    // Asks for a forced close while one is already under way. Returning false then lets the close
    // go on to OnBeforeClose.
    closing->GetHost()->CloseBrowser(true);
    return false;
}

void TestClient::OnBeforeClose(CefRefPtr<CefBrowser> closing)
{
    events << QStringLiteral("beforeClose");
    // Removing the handler cancels the queries it still holds, while the browser is there. The
    // reference is cleared last, because waiting code takes a null browser to mean that the close
    // is complete.
    router->RemoveHandler(&queries);
    router->OnBeforeClose(closing);
    browser = nullptr;
}

bool TestClient::OnBeforeBrowse(
    CefRefPtr<CefBrowser> target, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect)
{
    (void)is_redirect;
    navigations << qtText(request->GetURL());
    transitions << qMakePair(static_cast<uint32>(request->GetTransitionType()), user_gesture);
    // The router is given the frame too, so it can tell a navigation of the page, which ends its
    // queries, from one in a subframe.
    router->OnBeforeBrowse(target, frame);
    return false;
}

CefRefPtr<CefResourceRequestHandler> TestClient::GetResourceRequestHandler(CefRefPtr<CefBrowser> target, CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request, bool is_navigation, bool is_download, const CefString& request_initiator, bool& disable_default_handling)
{
    (void)target, (void)frame, (void)is_navigation, (void)is_download, (void)request_initiator;
    const QString url = qtText(request->GetURL());
    if (!url.startsWith(QLatin1String("qrc")))
        return nullptr;
    resources << url;
    // Keeps a request that gets no handler from falling back to the engine's default loading. The
    // client itself serves as the request handler and supplies the resource in GetResourceHandler.
    disable_default_handling = true;
    return this;
}

CefRefPtr<CefResourceHandler> TestClient::GetResourceHandler(
    CefRefPtr<CefBrowser> target, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request)
{
    (void)target;
    (void)frame;
    if (!qtText(request->GetURL()).startsWith(QLatin1String("qrc")))
        return nullptr;
    return new TestResourceHandler();
}

void TestClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> target, TerminationStatus status)
{
    // The queries of the lost renderer are ended first and the page is reloaded last, so the new
    // document starts without leftovers.
    router->OnRenderProcessTerminated(target);
    terminations << status;
    target->Reload();
}

bool TestClient::OnKeyEvent(CefRefPtr<CefBrowser> target, const CefKeyEvent& event, CefEventHandle os_event)
{
    (void)target;
    (void)os_event;
    keys << event;
    // F12 counts as handled here; other keys are recorded and left to the engine.
    return event.windows_key_code == 123;
}

void TestClient::OnBeforeContextMenu(
    CefRefPtr<CefBrowser> target, CefRefPtr<CefFrame> frame, CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model)
{
    (void)target;
    (void)frame;
    (void)params;
    ++contextMenus;
    // An empty model leaves the engine nothing to show.
    model->Clear();
}

void TestWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window)
{
    events << QStringLiteral("created");
    window->SetPosition(CefPoint(30, 30));
    window->SetSize(CefSize(440, 700));
    window->AddChildView(m_view);
}

void TestWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow> window)
{
    events << QStringLiteral("destroyed");
    window->RemoveAllChildViews();
    // Drops the delegate's reference, so the view is not held beyond its window on the delegate's
    // account.
    m_view = nullptr;
}

bool TestWindowDelegate::CanClose(CefRefPtr<CefWindow> window)
{
    (void)window;
    // Recorded for a refusal as well, so the events show each attempt to close.
    events << QStringLiteral("canClose");
    return allowClose;
}

// Has to run before the application object exists and before startEngine(). The application is
// kept so that tests can question its handler.
void TestPage::registerRenderer(int argc, char** argv)
{
    rendererApp = new TestRendererApp();
    CefExecuteProcess(CefMainArgs(argc, argv), rendererApp.get(), nullptr);
}

bool TestPage::startEngine(const QString& dataDir)
{
    // Registers the page's files by hand, as resources linked in from a static library need.
    Q_INIT_RESOURCE(page);
    browserApplication = new TestBrowserApp();
    CefSettings settings;
    settings.no_sandbox = 1;
    // Makes the engine ask for its work through OnScheduleMessagePumpWork instead of running a
    // loop of its own.
    settings.external_message_pump = 1;
    // With a size of 0 the renderer handler would not be told of uncaught exceptions; 16 is the
    // most frames it gets.
    settings.uncaught_exception_stack_size = 16;
    settings.locale = CefString("en-US");
    settings.log_file = cefText(QDir(dataDir).filePath(QStringLiteral("cef.log")));
    settings.user_data_path = cefText(QDir(dataDir).filePath(QStringLiteral("cef-data")));
    settings.cache_path = cefText(QDir(dataDir).filePath(QStringLiteral("cef-cache")));
    settings.browser_subprocess_path = CefString(AMBREL_HELPER_PATH);
    if (!CefInitialize(CefMainArgs(), settings, browserApplication.get(), nullptr))
        return false;
    TestBrowserProcessHandler* handler = browserApplication->handler();
    // Initialising returns before the context is ready. False here means that the wait ran out.
    return waitUntil([handler] { return handler->contextInitialized; });
}

TestRendererApp* TestPage::renderer() { return rendererApp.get(); }

TestBrowserApp* TestPage::browserApp() { return browserApplication.get(); }

TestPage::TestPage()
    : client(new TestClient())
{
    CefBrowserSettings settings;
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client.get(), CefString("qrc://ui/"), settings, nullptr,
        CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), nullptr), nullptr);
    // The delegate has to hold the view before the window is made, since OnWindowCreated puts it
    // into the window.
    delegate = new TestWindowDelegate(view);
    window = CefWindow::CreateTopLevelWindow(delegate.get());
    window->Show();
}

TestPage::~TestPage()
{
    // Set before the close is asked for, or the window would refuse it and the wait below would
    // run out.
    delegate->allowClose = true;
    if (client->browser)
        client->browser->GetHost()->CloseBrowser(true);
    // A reference of its own keeps the client alive for the callbacks that arrive while the close
    // is awaited.
    CefRefPtr<TestClient> closing = client;
    waitUntil([closing] { return !closing->browser; });
}

int TestPage::reportCount(const QString& kind) const
{
    return static_cast<int>(std::count_if(client->queries.reports.begin(), client->queries.reports.end(),
        [&kind](const QJsonObject& r) { return r.value(QStringLiteral("kind")).toString() == kind; }));
}

// The ordinal counts from 1 among reports of one kind: after "loaded", "icon", "loaded", asking
// for the second "loaded" returns the third entry. If the time runs out, the result is an empty
// object, which callers check for.
QJsonObject TestPage::waitReport(const QString& kind, int ordinal, int timeoutMs)
{
    waitUntil([this, &kind, ordinal] { return reportCount(kind) >= ordinal; }, timeoutMs);
    int seen = 0;
    for (const QJsonObject& r : client->queries.reports)
        if (r.value(QStringLiteral("kind")).toString() == kind && ++seen == ordinal)
            return r;
    return QJsonObject();
}

// Returns before the script has run, so its effects have to be awaited. Without a browser the
// script is dropped silently.
void TestPage::run(const QString& script)
{
    if (client->browser)
        client->browser->GetMainFrame()->ExecuteJavaScript(cefText(script), CefString(), 0);
}
