/*
 * Runs a real browser engine for the test program and lets tests talk to its page. Pages send
 * "report:" followed by JSON through the message router; ReportHandler stores each report, and
 * waitReport looks them up by kind and number. Tests act on the page with run and then wait for
 * the report it causes. start must come before get and the other calls, because it creates the one
 * shared engine, and stop comes last.
 */
#include "HostEngine.h"

#include "AppRender.h"
#include "TestSupport.h"
#include "foundation/Logging.h"

#include "include/cef_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace {
// Held here so that the renderer side lives until stop lets go of it, after CEF has shut down.
CefRefPtr<AppRender> rendererApp;
HostEngine* engine = nullptr;

QString readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}
} // namespace

// Text without the prefix is returned as not handled, so the program's own query handlers still
// get their turn.
bool ReportHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request,
    bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
{
    (void)browser, (void)frame, (void)query_id, (void)persistent;
    const QString text = QString::fromStdU16String(request.ToString16());
    if (!text.startsWith(QLatin1String("report:")))
        return false;
    // 7 is the length of "report:". Text that is not a JSON object is stored as an empty object,
    // which has no kind and so matches no named wait.
    reports << QJsonDocument::fromJson(text.mid(7).toUtf8()).object();
    callback->Success(CefString());
    return true;
}

// With a child process type on the command line, CefExecuteProcess runs that process to its end;
// without one it returns at once.
void HostEngine::registerRenderer(int argc, char** argv)
{
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(argc, argv);
    rendererApp = new AppRender(commandLine);
    CefExecuteProcess(CefMainArgs(argc, argv), rendererApp.get(), nullptr);
}

bool HostEngine::start(const QString& home)
{
    engine = new HostEngine();
    engine->logsDirectory = home + QStringLiteral("/logs");
    initialize_logging(false, engine->logsDirectory);
    // The shell finds the helper beside its own executable.
    engine->window = new CEFMainWindowImpl(&engine->api, nullptr, home, nullptr, qApp);
    engine->app = engine->window->app();
    CefRefPtr<HandlerBrowserProcess> handler = engine->app->GetAmbrelBrowserProcessHandler();
    // False adds the handler behind those already registered, so they see each query first.
    handler->router->AddHandler(&engine->reports, false);
    // The browser is created some time after the window object, and until then the pointer is
    // null. Giving up after 30 seconds makes start return false.
    if (!waitUntil([handler] { return bool(handler->gui->browser); }, 30000))
        return false;
    engine->window->showWindowAt(QPoint(30, 30), QSize(440, 700), 1.0);
    // An empty report means that the wait ran out, so start succeeds only once the page itself has
    // said that it is loaded.
    return !engine->waitReport(QStringLiteral("loaded"), 1).isEmpty();
}

HostEngine& HostEngine::get() { return *engine; }

// CEF cannot be initialised again in the same process, so this ends the engine for the whole test
// program.
void HostEngine::stop()
{
    CefShutdown();
    // Before the layer's own statics go: the renderer handler logs its end.
    rendererApp = nullptr;
}

int HostEngine::reportCount(const QString& kind) const
{
    return static_cast<int>(std::count_if(reports.reports.begin(), reports.reports.end(),
        [&kind](const QJsonObject& r) { return r.value(QStringLiteral("kind")).toString() == kind; }));
}

// The ordinal counts from 1 over all stored reports of that kind, not from the time of the call.
// With kinds a, b, a the second "a" is the third entry. To wait for a new report, take reportCount
// before acting and ask for one more. If the time runs out, the result is an empty object.
QJsonObject HostEngine::waitReport(const QString& kind, int ordinal, int timeoutMs)
{
    waitUntil([this, &kind, ordinal] { return reportCount(kind) >= ordinal; }, timeoutMs);
    int seen = 0;
    for (const QJsonObject& r : reports.reports)
        if (r.value(QStringLiteral("kind")).toString() == kind && ++seen == ordinal)
            return r;
    return QJsonObject();
}

// Without a target the script goes to the main page, and with no browser at all nothing happens.
// The script runs later in the renderer, so its effect has to be awaited through a report.
void HostEngine::run(const QString& script, CefRefPtr<CefBrowser> target)
{
    if (CefRefPtr<CefBrowser> page = target ? target : browser())
        page->GetMainFrame()->ExecuteJavaScript(CefString(script.toStdU16String()), CefString(), 0);
}

CefRefPtr<CefBrowser> HostEngine::browser() const { return app->GetAmbrelBrowserProcessHandler()->gui->browser; }

// Both logs are read from disk at each call, so the text is only as recent as what has been
// written out. A missing file gives an empty string.
QString HostEngine::cefLog() const { return readAll(logsDirectory + QStringLiteral("/cef.log")); }

QString HostEngine::programLog() const { return readAll(logsDirectory + QStringLiteral("/log.txt")); }
