// Page start-up of the browser layer beside a minimal engine program, both
// timed from the moment the process is spawned: until the page's script
// answers (its first query reaches our browser side; the reference sees its
// first console message) and until the engine reports load-finished. Each run
// is a fresh process with a fresh home folder; ours and the reference run
// pair by pair in alternating order on the same X server (run the bench under
// xvfb-run), after one unrecorded warm-up run of each.
//
// Usage: bench-cef-page [pairs, default 7]
// (`--run-page` makes this program the measured one: our layer showing the
// test page, reporting both moments on standard output.)
#include "TestBrowser.h"
#include "TestSupport.h"

#include "support/SideBySide.h"

#include "include/views/cef_browser_view.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

// The engine switches our test application passes to the layer; the
// reference gets the same ones through the engine's flag variable.
const char* const ENGINE_SWITCHES = "--disable-gpu --disable-extensions --disable-plugins --disable-features=NetworkService --lang=en-US";

long long steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Notes the arrival of the page's first query and leaves the answer to the
// test handlers behind it.
class FirstQuery : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString&, bool,
        CefRefPtr<CefMessageRouterBrowserSide::Callback>) override
    {
        if (atNs < 0) {
            atNs = steadyNs();
            if (onEvent)
                onEvent();
        }
        return false;
    }

    long long atNs = -1;
    std::function<void()> onEvent;
};

class TimedClient : public TestClient, public CefLoadHandler {
public:
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> created) override
    {
        TestClient::OnAfterCreated(created);
        router->AddHandler(&firstQuery, true);
    }

    void OnBeforeClose(CefRefPtr<CefBrowser> closing) override
    {
        router->RemoveHandler(&firstQuery);
        TestClient::OnBeforeClose(closing);
    }

    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override
    {
        if (loadedNs >= 0 || !frame->IsMain())
            return;
        loadedNs = steadyNs();
        if (firstQuery.onEvent)
            firstQuery.onEvent();
    }

    FirstQuery firstQuery;
    long long loadedNs = -1;

private:
    IMPLEMENT_REFCOUNTING(TimedClient);
};

// The measured side: the layer's engine, one window with the test page
// served from the page scheme, as the layer's tests show it.
int runPage(int argc, char** argv)
{
    TestPage::registerRenderer(argc, argv);
    QApplication app(argc, argv);
    if (!TestPage::startEngine(QDir::home().filePath(QStringLiteral("engine")))) {
        std::fprintf(stderr, "The browser engine did not start\n");
        return 1;
    }
    CefRefPtr<TimedClient> client = new TimedClient();
    QEventLoop loop;
    client->firstQuery.onEvent = [&] {
        if (client->firstQuery.atNs >= 0 && client->loadedNs >= 0)
            loop.quit();
    };
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    CefBrowserSettings settings;
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client.get(), CefString("qrc://ui/"), settings, nullptr,
        CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), nullptr), nullptr);
    CefRefPtr<TestWindowDelegate> delegate = new TestWindowDelegate(view);
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate.get());
    window->Show();
    loop.exec();
    const bool complete = client->firstQuery.atNs >= 0 && client->loadedNs >= 0;
    if (complete)
        std::printf("answered %lld\nloaded %lld\n", client->firstQuery.atNs, client->loadedNs);
    else
        std::fprintf(stderr, "The page did not answer and load within 60 s\n");
    std::fflush(stdout);

    client->firstQuery.onEvent = nullptr;
    delegate->allowClose = true;
    if (client->browser)
        client->browser->GetHost()->CloseBrowser(true);
    waitUntil([&client] { return !client->browser; });
    window = nullptr;
    view = nullptr;
    CefShutdown();
    return complete ? 0 : 1;
}

struct Moments {
    double answeredMs = -1;
    double loadedMs = -1;
};

// Spawns one side in a fresh home folder and reads the two moments it
// reports, as milliseconds since the spawn.
Moments spawnAndTime(const QString& program, const QStringList& arguments, bool reference)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-page-bench-XXXXXX"));
    const QString runtime = home.filePath(QStringLiteral(".runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    environment.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    if (reference)
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QString::fromLatin1(ENGINE_SWITCHES));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    const long long spawnNs = steadyNs();
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(10000);
        return {};
    }
    Moments moments;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        const double ms = static_cast<double>(words.at(1).toLongLong() - spawnNs) / 1e6;
        if (words.at(0) == "answered")
            moments.answeredMs = ms;
        else if (words.at(0) == "loaded")
            moments.loadedMs = ms;
    }
    return moments;
}

bool copyResource(const QString& name, const QString& folder)
{
    QFile::remove(folder + QLatin1Char('/') + name);
    return QFile::copy(QStringLiteral(":/") + name, folder + QLatin1Char('/') + name);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--run-page")
        return runPage(argc, argv);

    QCoreApplication app(argc, argv);
    Q_INIT_RESOURCE(page);
    const int pairs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : bench::SideBySide::DEFAULT_PAIRS;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "No X server: run this under xvfb-run\n");
        return 1;
    }
    // The reference loads the same two files of the test page, from disk.
    QTemporaryDir pageFolder;
    if (!copyResource(QStringLiteral("index.html"), pageFolder.path()) || !copyResource(QStringLiteral("page.js"), pageFolder.path())) {
        std::fprintf(stderr, "Cannot write the test page\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString reference = QStringLiteral(AMBREL_PAGE_REFERENCE);
    const QStringList referenceArguments { pageFolder.filePath(QStringLiteral("index.html")) };
    const auto ours = [&] { return spawnAndTime(self, { QStringLiteral("--run-page") }, false); };
    const auto theirs = [&] { return spawnAndTime(reference, referenceArguments, true); };

    if (ours().loadedMs < 0 || theirs().loadedMs < 0) {
        std::fprintf(stderr, "A warm-up run did not load the page\n");
        return 1;
    }
    bench::SideBySide loaded("page start-up: spawn to the engine's load-finished", "our layer, test page", "minimal engine view");
    bench::SideBySide answered("page start-up: spawn to the page's script answering", "our layer, first query", "minimal view, console msg");
    for (int pair = 0; pair < pairs; ++pair) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (pair + turn) % 2 == 0;
            const Moments moments = oursNow ? ours() : theirs();
            if (oursNow) {
                loaded.addOurs(moments.loadedMs);
                answered.addOurs(moments.answeredMs);
            } else {
                loaded.addReference(moments.loadedMs);
                answered.addReference(moments.answeredMs);
            }
        }
    }
    loaded.print();
    answered.print();
    std::printf("What differs: ours is the layer over the same engine with its page scheme, query bridge and injected\n"
                "script, its own engine subprocess program and a persistent profile in the home folder; the reference\n"
                "is a plain view with the default profile loading the same index.html and page.js from file://, the same\n"
                "engine switches, the stock subprocess. Its page finds no query bridge, so the script's first call\n"
                "throws: the reference's \"answered\" is that error's console message reaching the program.\n");
    return loaded.failures() + answered.failures() == 0 ? 0 : 1;
}
