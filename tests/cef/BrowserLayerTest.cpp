/*
 * Tests the browser layer against a running engine. A test injects script into a page, waits for
 * the JSON reports the page sends back as queries, and compares them with what the test client
 * recorded on the browser side. Most tests share one page, whose reports and recorded lists carry
 * over from test to test, so a test counts before it acts and waits for the next entry, or clears
 * the list first. The test of closing makes a page of its own, because it destroys it.
 */
#include "ProcessTree.h"
#include "TestBrowser.h"
#include "TestSupport.h"
#include "feeds/ApplicationIconHolder.h"

#include "include/wrapper/cef_closure_task.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QQuickWindow>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// The page most tests share; it lives until the process ends.
TestPage& sharedPage()
{
    // Made on first use and not deleted, so the TestPage destructor, which closes the browser and
    // waits for it, does not run among the static destructors at exit.
    static TestPage* page = [] {
        auto* created = new TestPage();
        // Returning before the page has reported itself loaded would let the first test call
        // functions the page has not defined yet.
        created->waitReport(QStringLiteral("loaded"), 1);
        return created;
    }();
    return *page;
}

// Turns text into a string literal for injected script, with JSON doing the escaping: a"b becomes
// ["a\"b"], and dropping the first and last character leaves "a\"b".
QString quoted(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The size matters more than the picture: the page reports the width it loaded, which identifies
// the image.
QString pngDataUrl(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The renderer: named so, or forked by a zygote, whose command line it keeps.
// Every renderer below this process: the engine may keep a spare one besides
// the page's own, so a test that must hit the page's renderer takes them all.
QList<qint64> rendererProcesses()
{
    QList<qint64> renderers;
    const QMap<qint64, qint64> tree = descendants();
    // The keys are process ids and the values their parents. A parent is looked at only if it is
    // in the tree itself, which leaves out this process, the root.
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (commandLineOf(it.key()).contains("--type=renderer")
            || (tree.contains(it.value()) && commandLineOf(it.value()).contains("--type=zygote")))
            renderers << it.key();
    return renderers;
}

// For failure messages: what runs below this process.
std::string processTree()
{
    // Command lines are cut to 160 characters, which keeps the --type switch readable when it
    // stands near the front and the message short.
    std::string text;
    const QMap<qint64, qint64> tree = descendants();
    for (auto it = tree.begin(); it != tree.end(); ++it)
        text += std::to_string(it.key()) + " (" + std::to_string(it.value()) + "): " + commandLineOf(it.key()).left(160).toStdString()
            + "\n";
    return text;
}

// The engine view inside the shared page's window.
QWidget* pageView()
{
    // Takes the first match in a visible window, or null if there is none. inherits() compares
    // class names, so the view's header is not needed here.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            for (QWidget* child : widget->findChildren<QWidget*>())
                if (child->inherits("QWebEngineView"))
                    return child;
    return nullptr;
}

// A bare client, as the developer tools get.
class ToolsClient : public CefClient {
    IMPLEMENT_REFCOUNTING(ToolsClient);
};

} // namespace

TEST(BrowserLayer, ServesThePageAndRegistryIconsThroughTheResourceHandler)
{
    TestPage& page = sharedPage();
    EXPECT_TRUE(page.client->resources.contains(QStringLiteral("qrc://ui/")));
    EXPECT_TRUE(page.client->resources.contains(QStringLiteral("qrc://ui/page.js")));
    EXPECT_EQ(page.client->browser->GetMainFrame()->GetURL().ToString(), "qrc://ui/");

    // Stored as 7 by 5 pixels, so a width of 7 in a report can be traced to this icon.
    const QString id = ApplicationIconHolder::getInstance().storeIcon(pngDataUrl(7, 5));
    struct Case {
        QString url;
        int width;
    };
    // The size in the query string does not scale the image, so the width stays 7. An unknown icon
    // and a missing file must both end as a failed load, which the page reports as -1.
    const Case cases[] = {
        { id, 7 },
        { id + QStringLiteral("?size=32"), 7 },
        { QStringLiteral("qrc://icon/") + QString(64, QLatin1Char('0')), -1 },
        { QStringLiteral("qrc://ui/missing.png"), -1 },
    };
    // Reports are numbered from 1 over the whole life of the page: with two icon reports so far,
    // the first case waits for the third.
    int ordinal = page.reportCount(QStringLiteral("icon"));
    for (const Case& c : cases) {
        page.run(QStringLiteral("loadIcon(%1)").arg(quoted(c.url)));
        const QJsonObject result = page.waitReport(QStringLiteral("icon"), ++ordinal);
        // The default of -2 differs from the -1 of a failed load, so a report that never came
        // cannot pass for a refused image.
        EXPECT_EQ(result.value(QStringLiteral("width")).toInt(-2), c.width) << c.url.toStdString();
    }
}

TEST(BrowserLayer, QueriesGetSuccessFailureTheCanceledFailureAndCancel)
{
    TestPage& page = sharedPage();
    // Taken before the script runs, so that a report from an earlier test is not mistaken for this
    // one.
    const int ordinal = page.reportCount(QStringLiteral("queries")) + 1;
    page.run(QStringLiteral("runQueries()"));
    const QJsonObject results = page.waitReport(QStringLiteral("queries"), ordinal).value(QStringLiteral("results")).toObject();

    const QJsonObject echo = results.value(QStringLiteral("echo")).toObject();
    EXPECT_TRUE(echo.value(QStringLiteral("ok")).toBool());
    // Accented and Japanese characters and quotes must survive the way to the handler and back.
    EXPECT_EQ(echo.value(QStringLiteral("text")).toString(), QString::fromUtf8("h\u00e9llo \"quoted\" \u65e5\u672c"));

    const QJsonObject fail = results.value(QStringLiteral("fail")).toObject();
    EXPECT_FALSE(fail.value(QStringLiteral("ok")).toBool());
    // Code and text come out of the request itself, which TestQueryHandler splits at its colons.
    EXPECT_EQ(fail.value(QStringLiteral("code")).toInt(), 42);
    EXPECT_EQ(fail.value(QStringLiteral("text")).toString(), QStringLiteral("no such thing"));

    const QJsonObject decline = results.value(QStringLiteral("decline")).toObject();
    EXPECT_FALSE(decline.value(QStringLiteral("ok")).toBool());
    // TestQueryHandler returns false for this request. With no handler taking it, the router
    // itself answers the page with -1 and its own text.
    EXPECT_EQ(decline.value(QStringLiteral("code")).toInt(), -1);
    EXPECT_EQ(decline.value(QStringLiteral("text")).toString(), QStringLiteral("The query has been canceled"));

    // The cancelled query reached its handler as cancelled and was never answered.
    EXPECT_FALSE(results.value(QStringLiteral("heldAnswered")).toBool(true));
    // The list must not be empty before last() is read. Its last entry is the query that this run
    // of the script held and then cancelled.
    ASSERT_FALSE(page.client->queries.held.isEmpty());
    EXPECT_TRUE(page.client->queries.canceled.contains(page.client->queries.held.last()));
}

TEST(BrowserLayer, AnIdlePageKeepsNoTimerOfItsChannelRunning)
{
    TestPage& page = sharedPage();
    // A round trip over the channel: all the page sent before it has arrived.
    const int ordinal = page.reportCount(QStringLiteral("queries")) + 1;
    page.run(QStringLiteral("runQueries()"));
    page.waitReport(QStringLiteral("queries"), ordinal);

    QWidget* view = pageView();
    ASSERT_TRUE(view);
    int channels = 0;
    // The channel is found by its class name among all objects below the view, however deep.
    for (QObject* channel : view->findChildren<QObject*>()) {
        if (!channel->inherits("QWebChannel"))
            continue;
        ++channels;
        // findChildren() does not return the object it is called on, so the channel is added by
        // hand.
        QList<QObject*> parts = channel->findChildren<QObject*>();
        parts << channel;
        for (QObject* part : parts)
            EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(part).isEmpty()) << part->metaObject()->className();
    }
    // Without this count the test would also pass if the loop had found no channel to look at.
    EXPECT_EQ(channels, 1);
}

TEST(BrowserLayer, SignalMessageReachesThePageWithItsPayloadIntact)
{
    TestPage& page = sharedPage();
    // Quotes, a backslash and a line break could end a script string early, a closing script tag
    // could end a script block, and the last character needs two UTF-16 units.
    const QJsonObject data { { QStringLiteral("text"),
                                 QString::fromUtf8("quote \" backslash \\ </script> line\nbreak \u00fcn\u00ef \u65e5\u672c \U0001F600") },
        { QStringLiteral("count"), 3 }, { QStringLiteral("signal"), QStringLiteral("changed") } };
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(CefString("signal"));
    message->GetArgumentList()->SetString(0, CefString(QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString()));
    const int ordinal = page.reportCount(QStringLiteral("signal")) + 1;
    page.client->browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    // Compared as parsed objects, so the order of the keys does not matter.
    EXPECT_EQ(page.waitReport(QStringLiteral("signal"), ordinal).value(QStringLiteral("data")).toObject(), data);
}

TEST(BrowserLayer, PopupsOpenNoWindowAndReachTheLifeSpanHandler)
{
    TestPage& page = sharedPage();
    // Counted first because the shared page's window, and perhaps others, are already open.
    const int windows = QApplication::topLevelWidgets().size();
    page.run(QStringLiteral("window.open('qrc://ui/other.html')"));
    ASSERT_TRUE(waitUntil([&page] { return !page.client->popups.isEmpty(); }));
    EXPECT_EQ(page.client->popups.last(), QStringLiteral("qrc://ui/other.html"));
    // TestClient::OnBeforePopup returns true, which cancels the popup after its address has been
    // recorded.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
}

TEST(BrowserLayer, NavigationAwayFromThePageOriginIsRefused)
{
    TestPage& page = sharedPage();
    page.run(QStringLiteral("document.getElementById('away').click()"));
    page.run(QStringLiteral("location.href = 'qrc://icon/abc'"));
    // The delay gives both attempts time to take effect. That the report arrives at all shows that
    // the page and its script are still there.
    page.run(QStringLiteral("setTimeout(function () { report({ kind: 'still' }); }, 200)"));
    ASSERT_FALSE(page.waitReport(QStringLiteral("still"), page.reportCount(QStringLiteral("still")) + 1).isEmpty());
    EXPECT_EQ(page.client->browser->GetMainFrame()->GetURL().ToString(), "qrc://ui/");
    // The list is filled in OnBeforeBrowse, so the refused addresses were not even put to the
    // client.
    for (const QString& url : page.client->navigations)
        EXPECT_TRUE(url.startsWith(QLatin1String("qrc://ui/"))) << url.toStdString();
}

TEST(BrowserLayer, AClickedLinkArrivesAsALinkWithAUserGesture)
{
    TestPage& page = sharedPage();
    QWidget* view = pageView();
    ASSERT_NE(view, nullptr);
    // Input events have to go to the widget the engine puts inside the view, which is its focus
    // proxy and may appear some time after the view.
    ASSERT_TRUE(waitUntil([view] { return view->focusProxy() != nullptr; }));
    const int loads = page.reportCount(QStringLiteral("loaded"));
    // Emptied so that first() below is the navigation caused by this click.
    page.client->navigations.clear();
    page.client->transitions.clear();
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The link loads the page anew, and the new document reports "loaded" once more.
    ASSERT_FALSE(page.waitReport(QStringLiteral("loaded"), loads + 1).isEmpty());
    ASSERT_FALSE(page.client->navigations.isEmpty());
    EXPECT_EQ(page.client->navigations.first(), QStringLiteral("qrc://ui/index.html"));
    EXPECT_EQ(page.client->transitions.first(), qMakePair(static_cast<uint32>(TT_LINK), true));
}

TEST(BrowserLayer, ASubframeNavigationKeepsThePagesPendingQueries)
{
    TestPage& page = sharedPage();
    const int held = page.client->queries.held.size();
    // The id is kept on the window object so that a later script can cancel the same query.
    page.run(QStringLiteral("window.heldQuery = cefQuery({ request: 'hold' })"));
    ASSERT_TRUE(waitUntil([&page, held] { return page.client->queries.held.size() > held; }));
    const int64 query = page.client->queries.held.last();

    page.run(QStringLiteral("var frame = document.createElement('iframe'); frame.src = 'page.js';"
                            "document.body.appendChild(frame)"));
    ASSERT_TRUE(waitUntil([&page] { return page.client->navigations.contains(QStringLiteral("qrc://ui/page.js")); }));
    // By now the router has been told of the navigation in the subframe, and that must not cancel
    // what the main frame has pending.
    EXPECT_FALSE(page.client->queries.canceled.contains(query));
    // Leaves the shared page without the extra frame and without a pending query, and shows that
    // the query could still be cancelled.
    page.run(QStringLiteral("frame.remove(); cefQueryCancel(window.heldQuery)"));
    EXPECT_TRUE(waitUntil([&page, query] { return page.client->queries.canceled.contains(query); }));
}

TEST(BrowserLayer, FileDialogsGoToTheClientsDialogHandler)
{
    TestPage& page = sharedPage();
    // Keeps the outcome of the dialog. The done flag separates a dialog that was cancelled, with
    // no paths, from one that has not answered yet.
    class Answer : public CefRunFileDialogCallback {
    public:
        void OnFileDialogDismissed(int, const std::vector<CefString>& file_paths) override
        {
            done = true;
            for (const CefString& path : file_paths)
                paths << QString::fromStdString(path.ToString());
        }
        bool done = false;
        QStringList paths;

    private:
        IMPLEMENT_REFCOUNTING(Answer);
    };
    struct Case {
        QString answer;
        QStringList expected;
    };
    for (const Case& c :
        { Case { QStringLiteral("/home/user/projects"), { QStringLiteral("/home/user/projects") } }, Case { QString(), {} } }) {
        // TestDialogHandler answers from this value without showing a dialog; an empty one makes
        // it cancel.
        page.client->dialogs->answer = c.answer;
        CefRefPtr<Answer> answer = new Answer();
        page.client->browser->GetHost()->RunFileDialog(
            FILE_DIALOG_OPEN_FOLDER, CefString("Pick a folder"), CefString("/tmp"), {}, 0, answer.get());
        ASSERT_TRUE(waitUntil([&answer] { return answer->done; }));
        EXPECT_EQ(answer->paths, c.expected);
        EXPECT_EQ(page.client->dialogs->modes.last(), FILE_DIALOG_OPEN_FOLDER);
        EXPECT_EQ(page.client->dialogs->titles.last(), QStringLiteral("Pick a folder"));
    }
}

TEST(BrowserLayer, DeveloperToolsOpenInAWindowOfTheirOwnAndClose)
{
    CefRefPtr<CefBrowserHost> host = sharedPage().client->browser->GetHost();
    const int windows = QApplication::topLevelWidgets().size();
    CefWindowInfo info;
    info.width = 800;
    info.height = 600;
    host->ShowDevTools(info, new ToolsClient(), CefBrowserSettings(), CefPoint());
    EXPECT_TRUE(host->HasDevTools());
    // Checked without waiting: the window must exist as soon as ShowDevTools returns.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows + 1);
    host->CloseDevTools();
    EXPECT_FALSE(host->HasDevTools());
}

TEST(BrowserLayer, ZoomLevelsReadBackAsSet)
{
    CefRefPtr<CefBrowserHost> host = sharedPage().client->browser->GetHost();
    // Ends at 0.0, the normal scale, because other tests click at fixed points of the same page.
    for (double level : { 2.0, 3.8018, -1.0, 0.0 }) {
        host->SetZoomLevel(level);
        EXPECT_NEAR(host->GetZoomLevel(), level, 0.05);
    }
}

// The application asks for no GPU: the window then draws without OpenGL
// too, unless the environment chose the scene graph.
TEST(BrowserLayer, WithoutTheGpuTheViewsDrawWithoutOpenGl)
{
    // An unset and an empty variable read alike, so both lead to the expected "software".
    const QString chosen = qEnvironmentVariable("QT_QUICK_BACKEND");
    EXPECT_EQ(QQuickWindow::sceneGraphBackend().toStdString(), chosen.isEmpty() ? std::string("software") : chosen.toStdString());
}

TEST(BrowserLayer, UncaughtScriptErrorsReachTheRendererHandler)
{
    // Thrown from a timer, so that the error surfaces in a task of the page's own and not inside
    // the injected script.
    sharedPage().run(QStringLiteral("setTimeout(function () { throw new Error('boom in page'); }, 0)"));
    // The renderer's handler lives in this process, where registerRenderer() made it, so its list
    // can be read directly.
    TestRendererHandler* renderer = TestPage::renderer()->handler();
    EXPECT_TRUE(waitUntil(
        [renderer] { return !renderer->uncaught.isEmpty() && renderer->uncaught.last().contains(QLatin1String("boom in page")); }));
}

TEST(BrowserLayer, KeysThePageLeavesReachTheKeyboardHandler)
{
    TestPage& page = sharedPage();
    QWidget* view = pageView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([view] { return view->focusProxy() != nullptr; }));
    page.client->keys.clear();
    QTest::keyClick(view->focusProxy(), Qt::Key_F12);
    // One key click gives two events, the press and the release.
    ASSERT_TRUE(waitUntil([&page] { return page.client->keys.size() >= 2; }));
    // 123 is the Windows key code of F12, which the client expects whatever the platform's own
    // code is.
    EXPECT_EQ(page.client->keys.at(0).windows_key_code, 123);
    EXPECT_EQ(page.client->keys.at(0).type, KEYEVENT_RAWKEYDOWN);
    EXPECT_EQ(page.client->keys.at(1).type, KEYEVENT_KEYUP);
}

TEST(BrowserLayer, AContextMenuEmptiedByItsHandlerShowsNothing)
{
    TestPage& page = sharedPage();
    QWidget* view = pageView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([view] { return view->focusProxy() != nullptr; }));
    const int before = page.client->contextMenus;
    QTest::mouseClick(view->focusProxy(), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    ASSERT_TRUE(waitUntil([&page, before] { return page.client->contextMenus > before; }));
    // The client has counted the menu and emptied its model, so no popup may be open.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(BrowserLayer, AKilledRendererIsReportedAndThePageReloadsAndWorks)
{
    TestPage& page = sharedPage();
    const QList<qint64> renderers = rendererProcesses();
    ASSERT_FALSE(renderers.isEmpty()) << processTree();
    // The engine runs its renderers from the helper executable (a spare one
    // that has just ended has no executable left to show).
    for (qint64 renderer : renderers) {
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(renderer)).symLinkTarget();
        if (!executable.isEmpty()) {
            EXPECT_EQ(executable, QFileInfo(QStringLiteral(AMBREL_HELPER_PATH)).canonicalFilePath());
        }
    }

    // Both counts are taken before the kill, since the client reloads the page as soon as it hears
    // of the loss.
    const int loads = page.reportCount(QStringLiteral("loaded"));
    const int threads = TestPage::renderer()->handler()->renderThreads;
    for (qint64 renderer : renderers)
        ::kill(static_cast<pid_t>(renderer), SIGKILL);
    ASSERT_TRUE(waitUntil([&page] { return !page.client->terminations.isEmpty(); }));
    EXPECT_EQ(page.client->terminations.last(), TS_PROCESS_WAS_KILLED);

    ASSERT_FALSE(page.waitReport(QStringLiteral("loaded"), loads + 1).isEmpty());
    // Exactly one more, although several renderers may have been killed: the handler is told once
    // per restart of the page's renderer.
    EXPECT_EQ(TestPage::renderer()->handler()->renderThreads, threads + 1);
    // A full round of queries shows that the channel works again in the new renderer, not just
    // that the page has loaded.
    const int ordinal = page.reportCount(QStringLiteral("queries")) + 1;
    page.run(QStringLiteral("runQueries()"));
    const QJsonObject results = page.waitReport(QStringLiteral("queries"), ordinal).value(QStringLiteral("results")).toObject();
    EXPECT_TRUE(results.value(QStringLiteral("echo")).toObject().value(QStringLiteral("ok")).toBool());
}

TEST(BrowserLayer, ClosingAsksTheWindowAndEndsInOrder)
{
    TestPage page;
    ASSERT_FALSE(page.waitReport(QStringLiteral("loaded"), 1).isEmpty());
    // A reference of the test's own, because the client drops its own when the browser closes and
    // the object is still questioned at the end.
    CefRefPtr<CefBrowser> browser = page.client->browser;
    ASSERT_TRUE(browser);

    // The window manager's close is refused while the delegate says no.
    page.window->Close();
    EXPECT_FALSE(page.window->IsClosed());
    EXPECT_TRUE(page.client->browser);

    // From here on the window agrees, so the forced close can run to its end.
    page.delegate->allowClose = true;
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(waitUntil([&page] { return !page.client->browser; }));
    // doClose stands here once: the refused close did not get as far as the client, and the
    // CloseBrowser call inside DoClose does not start a second round.
    EXPECT_EQ(
        page.client->events, (QStringList { QStringLiteral("afterCreated"), QStringLiteral("doClose"), QStringLiteral("beforeClose") }));
    // canClose stands here twice, for the refused attempt and for the one that succeeded.
    EXPECT_EQ(page.delegate->events,
        (QStringList { QStringLiteral("created"), QStringLiteral("canClose"), QStringLiteral("canClose"), QStringLiteral("destroyed") }));
    EXPECT_TRUE(page.window->IsClosed());
    EXPECT_FALSE(browser->GetMainFrame());
}

TEST(BrowserLayer, PostedTasksRunFromThePumpWhenDue)
{
    TestBrowserProcessHandler* handler = TestPage::browserApp()->handler();
    // Shared with the closure, which is still waiting when this test returns. The flag for the
    // soon task can live on the stack, as that task runs before the end.
    auto lateRan = std::make_shared<bool>(false);
    bool soonRan = false;
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([lateRan] { *lateRan = true; }), 600000);
    ASSERT_FALSE(handler->pumpRequests.isEmpty());
    // The engine passes on the time left, so the limit allows ten seconds below the 600000 ms
    // asked for.
    EXPECT_GT(handler->pumpRequests.last(), 590000);
    CefDoMessageLoopWork();
    EXPECT_FALSE(*lateRan);

    CefPostTask(TID_UI, CefCreateClosureTask([&soonRan] { soonRan = true; }));
    // A task that is due at once asks for work with a delay of 0, although the late one is still
    // waiting.
    EXPECT_EQ(handler->pumpRequests.last(), 0);
    CefDoMessageLoopWork();
    EXPECT_TRUE(soonRan);
    EXPECT_FALSE(*lateRan);
    // The late task goes with the engine at the end of the run.
}

TEST(BrowserLayer, HelperStartedWithoutAProcessTypeExitsWith255)
{
    QProcess helper;
    helper.start(QStringLiteral(AMBREL_HELPER_PATH), QStringList());
    // This also fails when the helper cannot be started, so a missing executable stops the test
    // before the exit code is read.
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 255);
}
