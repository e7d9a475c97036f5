/*
 * Drives the running engine through its one page and checks the outcome in the page's reports, the
 * two logs, the widget tree and the process list. A test runs script in the page; the page answers
 * with JSON reports that collect in one list, which waitReport and reportCount search by kind.
 * Nothing here clears that list or the logs, so a test notes a count before it acts and then waits
 * for the next one. Tests that change the zoom, hide the window or open a second page window undo
 * it before they end, because the next test uses the same engine.
 */
#include "HostEngine.h"
#include "BrowserSettingsSetup.h"
#include "HandlerGUILinux.h"
#include "LocalPublisher.h"
#include "MessagePump.h"
#include "MessageRecorder.h"
#include "ProcessTree.h"
#include "TestSupport.h"
#include "feeds/ApplicationIconHolder.h"

#include "include/wrapper/cef_closure_task.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <csignal>

// The tests share one engine and one page and run in the order written:
// the readiness test comes first (the page API is ready only once), the
// killed renderer last.

namespace {

HostEngine& engine() { return HostEngine::get(); }

// Makes a JavaScript string literal, quotation marks included, for pasting into a script. The JSON
// writer does the escaping, so quotes, backslashes and line breaks in the text cannot end the
// literal early.
QString quoted(const QString& text)
{
    // QJsonDocument takes an array or object at the top, not a bare string, hence the array of
    // one. For the text x the compact form is ["x"]; mid(1) drops the opening bracket and
    // chopped(1) the closing one, leaving "x".
    return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The tests recognise an image by its width after the page has loaded it, so callers pick a width
// that tells their icon apart, such as 9 or 5.
QString pngDataUrl(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    // The buffer writes straight into bytes, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Asks the page to send one request and returns what its promise got.
QJsonObject ask(const QString& request, CefRefPtr<CefBrowser> target = nullptr)
{
    // The counter lives across calls, so each request carries a tag of its own and a late answer
    // to an earlier request is not mistaken for this one.
    static int tag = 0;
    const QString name = QString::number(++tag);
    engine().run(QStringLiteral("ask(%1, %2)").arg(quoted(request), quoted(name)), target);
    // Old answers stay in the report list, so the walk starts at the first answer ever reported
    // and passes over those with other tags. With three earlier answers it looks at ordinals 1 to
    // 3 and then waits for the fourth.
    for (int ordinal = 1;; ++ordinal) {
        const QJsonObject answer = engine().waitReport(QStringLiteral("answer"), ordinal);
        // An empty report means that the wait ran out. The caller gets an empty object too, which
        // tests can tell from a real result by isEmpty.
        if (answer.isEmpty())
            return QJsonObject();
        if (answer.value(QStringLiteral("tag")).toString() == name)
            return answer.value(QStringLiteral("result")).toObject();
    }
}

// Has the page load an image and returns the width it reports. The result is -2 when no report
// came or it held no number, which keeps that case apart from the -1 that the page reports itself.
int imageWidth(const QString& url)
{
    // Taken before the script runs; counted afterwards, a quick report could already be included
    // and the wait would be for one that never comes.
    const int ordinal = engine().reportCount(QStringLiteral("image")) + 1;
    engine().run(QStringLiteral("loadImage(%1, 'x')").arg(quoted(url)));
    return engine().waitReport(QStringLiteral("image"), ordinal).value(QStringLiteral("width")).toInt(-2);
}

// Finds the web view by its class name, among the children of visible top-level windows. While the
// page window is hidden the result is null, so tests check it before use. The widget stays owned
// by its window.
QWidget* pageView()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            for (QWidget* child : widget->findChildren<QWidget*>())
                if (child->inherits("QWebEngineView"))
                    return child;
    return nullptr;
}

// Lists the renderer processes below this one. The tree maps a process to its parent. A renderer
// forked from a zygote can still show the zygote's command line, so a process also counts when its
// parent is in the tree and is a zygote.
QList<qint64> rendererProcesses()
{
    QList<qint64> renderers;
    const QMap<qint64, qint64> tree = descendants();
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (commandLineOf(it.key()).contains("--type=renderer")
            || (tree.contains(it.value()) && commandLineOf(it.value()).contains("--type=zygote")))
            renderers << it.key();
    return renderers;
}

// Returns the signal reports as compact JSON, leaving out the first ones. The index moves on only
// for reports of the kind "signal", so signalsSeen(2) starts at the third signal however many
// other reports lie between. QJsonObject keeps its keys sorted, which makes the texts comparable.
QStringList signalsSeen(int from)
{
    QStringList seen;
    int index = 0;
    for (const QJsonObject& report : engine().reports.reports)
        if (report.value(QStringLiteral("kind")).toString() == QLatin1String("signal") && index++ >= from)
            seen << QString::fromUtf8(QJsonDocument(report.value(QStringLiteral("data")).toObject()).toJson(QJsonDocument::Compact));
    return seen;
}

} // namespace

// Three signals under two names go in before readiness, and two come out: the value 1 of "second"
// is replaced by 3. The request in between shows that queries are already answered while signals
// are still held.
TEST(HostEngine, SignalsHeldBeforeApiReadyReachThePageAfterItTheLatestPerName)
{
    SelfApi& api = engine().api;
    api.apiSignalInternal(QStringLiteral("second"), { { QStringLiteral("n"), 1 } });
    api.apiSignalInternal(QStringLiteral("first"), { { QStringLiteral("n"), 2 } });
    api.apiSignalInternal(QStringLiteral("second"), { { QStringLiteral("n"), 3 } });
    // Nothing goes out before the page is ready.
    const QJsonObject early = ask(QStringLiteral("{\"method\":\"noSuchMethod\"}"));
    // The request above made a full round trip to the page, so a signal sent too early would have
    // had time to be reported.
    EXPECT_EQ(engine().reportCount(QStringLiteral("signal")), 0);

    // Readiness releases the held signals. The test waits for two reports first, as they arrive
    // through the event loop and not within this call.
    engine().run(QStringLiteral("sendReady()"));
    ASSERT_TRUE(waitUntil([] { return engine().reportCount(QStringLiteral("signal")) >= 2; }));
    EXPECT_EQ(signalsSeen(0),
        (QStringList { QStringLiteral("{\"n\":2,\"signal\":\"first\"}"), QStringLiteral("{\"n\":3,\"signal\":\"second\"}") }));

    // Later signals go out at once, with their text intact and the name as "signal".
    const QString text = QString::fromUtf8("\u00fcn\u00ef \u65e5\u672c \U0001F600 \"q\" \\ </script>\nline");
    // The payload brings a "signal" key of its own to show that the signal's name wins over it.
    // The text mixes characters that a script literal must escape with ones outside ASCII.
    api.apiSignalInternal(QString::fromUtf8("r\u00e9sum\u00e9"),
        { { QStringLiteral("text"), text }, { QStringLiteral("signal"), QStringLiteral("replaced") } });
    ASSERT_TRUE(waitUntil([] { return engine().reportCount(QStringLiteral("signal")) >= 3; }));
    const QJsonObject expected { { QStringLiteral("text"), text }, { QStringLiteral("signal"), QString::fromUtf8("r\u00e9sum\u00e9") } };
    // Skips the two signals released at readiness, so the list must hold exactly the one sent
    // here.
    EXPECT_EQ(signalsSeen(2), QStringList { QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)) });
    // The readiness report is never answered, so it stays pending.
    EXPECT_EQ(early.value(QStringLiteral("code")).toInt(), 3);
}

// Sends each request through the page and compares what its promise got. Requests that are not
// JSON objects are taken by no handler, and the router itself then fails them with code -1 and its
// own message.
TEST(HostEngine, ThePageGetsTheAnswersOfThePageApiAndTheRouter)
{
    struct Case {
        QString request;
        bool ok;
        int code;
        QString text;
    };
    const Case cases[] = {
        { QStringLiteral("{\"method\":\"getFileManagerName\"}"), true, 0, engine().desktop.getFileManagerName() },
        { QStringLiteral("{\"method\":\"noSuchMethod\",\"a\":[1]}"), false, 3, QStringLiteral("API method 'noSuchMethod' not found") },
        { QStringLiteral("[1,2]"), false, -1, QStringLiteral("The query has been canceled") },
        { QStringLiteral("12"), false, -1, QStringLiteral("The query has been canceled") },
        { QStringLiteral("not json"), false, -1, QStringLiteral("The query has been canceled") },
        { QString(), false, -1, QStringLiteral("The query has been canceled") },
    };
    for (const Case& c : cases) {
        const QJsonObject answer = ask(c.request);
        ASSERT_FALSE(answer.isEmpty()) << c.request.toStdString();
        EXPECT_EQ(answer.value(QStringLiteral("ok")).toBool(), c.ok) << c.request.toStdString();
        // The code is compared for failures only, so the 0 in the succeeding row is not checked.
        if (!c.ok) {
            EXPECT_EQ(answer.value(QStringLiteral("code")).toInt(), c.code) << c.request.toStdString();
        }
        EXPECT_EQ(answer.value(QStringLiteral("text")).toString(), c.text) << c.request.toStdString();
    }
}

TEST(HostEngine, ThePageAndItsIconsComeThroughThePageScheme)
{
    // The id that storeIcon returns serves directly as an image address. The second check adds a
    // query part and must still find the same icon, 9 pixels wide.
    const QString id = ApplicationIconHolder::getInstance().storeIcon(pngDataUrl(9, 4));
    EXPECT_EQ(imageWidth(id), 9);
    EXPECT_EQ(imageWidth(id + QStringLiteral("?v=2")), 9);
    EXPECT_EQ(imageWidth(QStringLiteral("qrc://icon/") + QString(64, QLatin1Char('0'))), -1);
    // A served SVG renders, a served style sheet applies.
    EXPECT_EQ(imageWidth(QStringLiteral("qrc://ui/picture.svg")), 24);
    const int ordinal = engine().reportCount(QStringLiteral("style")) + 1;
    engine().run(QStringLiteral("reportStyle()"));
    EXPECT_EQ(
        engine().waitReport(QStringLiteral("style"), ordinal).value(QStringLiteral("color")).toString(), QStringLiteral("rgb(1, 2, 3)"));

    // The program log must name the page, its script, its style sheet and the icon, which shows
    // that all four went through the same resource handler.
    const QString log = engine().programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("OnBeforeBrowse url= qrc://ui/\n"))) << log.toStdString();
    for (const QString& url :
        { QStringLiteral("qrc://ui/"), QStringLiteral("qrc://ui/index.js"), QStringLiteral("qrc://ui/style.css"), id })
        EXPECT_TRUE(log.contains(QStringLiteral("GetResourceHandler url= \"%1\"").arg(url))) << url.toStdString();
}

TEST(HostEngine, TheFolderChooserAnswersThePagesPromise)
{
    // A second page whose window hands out a recording dialog handler; it
    // shares the router and the page API with the first.
    CefRefPtr<HandlerBrowserProcess> process = engine().app->GetAmbrelBrowserProcessHandler();
    // The typed references stay in the test so that it can set the answer and read the requests;
    // the delegate holds a further reference to the same dialog handler. It is set before the
    // window is created, so the engine finds it on the first dialog.
    CefRefPtr<DialogRecordingGUI> gui = new DialogRecordingGUI();
    CefRefPtr<RecordingDialogHandler> dialogs = new RecordingDialogHandler();
    gui->dialogHandler = dialogs.get();
    CefRefPtr<HandlerClient> client = new HandlerClient(process->router, gui.get(), &engine().api);
    CefBrowserSettings settings;
    BrowserSettingsSetup::setupAmbrel(settings);
    // Both pages report into the same list, so the second page's load is the next "loaded" after
    // this count.
    const int loads = engine().reportCount(QStringLiteral("loaded"));
    ASSERT_TRUE(gui->createWindow(client.get(), CefString("qrc://ui/"), settings));
    // A successful createWindow does not mean that the browser is there yet; the delegate receives
    // it later, and ask needs it as its target.
    ASSERT_TRUE(waitUntil([&gui] { return bool(gui->browser); }));
    ASSERT_FALSE(engine().waitReport(QStringLiteral("loaded"), loads + 1).isEmpty());

    // The first round chooses a path with a letter outside ASCII. The second leaves the answer
    // empty, which cancels the dialog; the promise must still succeed, with empty text.
    for (const QString& chosen : { QStringLiteral("/home/user/t\u00f6ols"), QString() }) {
        // Must be set before the request goes out, because the handler answers within the dialog
        // call itself.
        dialogs->answer = chosen;
        const QJsonObject answer
            = ask(QStringLiteral("{\"method\":\"selectDirectoryDialog\",\"caption\":\"Install to\",\"directory\":\"/opt\"}"), gui->browser);
        EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(answer.value(QStringLiteral("text")).toString(), chosen);
        ASSERT_FALSE(dialogs->requests.isEmpty());
        EXPECT_EQ(dialogs->requests.last().mode, FILE_DIALOG_OPEN_FOLDER);
        EXPECT_EQ(dialogs->requests.last().title, QStringLiteral("Install to"));
        EXPECT_EQ(dialogs->requests.last().defaultPath, QStringLiteral("/opt"));
    }

    // This reference keeps the life span handler alive through the closing, so its state can still
    // be read.
    CefRefPtr<HandlerLifeSpan> lifeSpan = client->GetOurLifeSpanHandler();
    gui->quit();
    // Waits until the closing is complete, so that the following tests, which count windows and
    // look for the page view, meet one page again.
    EXPECT_TRUE(waitUntil([&lifeSpan] { return lifeSpan->isShutdown(); }));
}

TEST(HostEngine, PostedTasksRunThroughTheShellsPump)
{
    bool ran = false;
    // The delay makes the shell come back for work that falls due later, not only for work that is
    // ready at once.
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; }), 30);
    EXPECT_TRUE(waitUntil([&ran] { return ran; }));
}

TEST(HostEngine, LinksAwayFromThePageOpenNothing)
{
    QWidget* view = pageView();
    ASSERT_NE(view, nullptr);
    // Mouse events have to go to the focus proxy, the inner widget that takes the input for the
    // view. The view may get it only after the page has been shown, hence the wait.
    ASSERT_TRUE(waitUntil([view] { return view->focusProxy() != nullptr; }));
    const int loads = engine().reportCount(QStringLiteral("loaded"));
    const int clicks = engine().reportCount(QStringLiteral("click"));
    const int windows = QApplication::topLevelWidgets().size();
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The click report proves that the link was hit. Without it, the checks below that nothing
    // opened would also pass for a click that missed.
    EXPECT_EQ(engine().waitReport(QStringLiteral("click"), clicks + 1).value(QStringLiteral("id")).toString(), QStringLiteral("away"));
    EXPECT_TRUE(waitUntil([] {
        return engine().cefLog().contains(QStringLiteral("Refused navigation away from the page to https://example.invalid/"));
    })) << engine().cefLog().toStdString();
    // The engine itself refuses a link of a scheme it has no handler for.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 80));
    EXPECT_EQ(engine().waitReport(QStringLiteral("click"), clicks + 2).value(QStringLiteral("id")).toString(), QStringLiteral("mail"));

    // The page is still there and answers; nothing else was asked to open.
    EXPECT_TRUE(ask(QStringLiteral("{\"method\":\"getFileManagerName\"}")).value(QStringLiteral("ok")).toBool());
    // The same number of loads as before means that the page neither went elsewhere nor was
    // reloaded.
    EXPECT_EQ(engine().reportCount(QStringLiteral("loaded")), loads);
    EXPECT_EQ(engine().browser()->GetMainFrame()->GetURL().ToString(), "qrc://ui/");
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
    const QString log = engine().programLog();
    // The refusal stands in the engine's log while the program log has no OnBeforeBrowse for the
    // address, so the link is stopped before that step.
    EXPECT_FALSE(log.contains(QStringLiteral("OnBeforeBrowse url= https:")));
    EXPECT_FALSE(log.contains(QStringLiteral("mailto:")));
    EXPECT_FALSE(log.contains(QStringLiteral("Cancelling navigation")));
}

// The two calls take different ways through the engine: without window features the address
// arrives as a tab request, and with a size it arrives as a pop-up. Both must be turned down.
TEST(HostEngine, WindowOpenOpensNoWindow)
{
    const int windows = QApplication::topLevelWidgets().size();
    engine().run(QStringLiteral("window.open('qrc://ui/tab.html')"));
    engine().run(QStringLiteral("window.open('qrc://ui/popup.html', 'p', 'width=200,height=100')"));
    // Both waits search the whole log, so it does not matter which of the two requests is logged
    // first.
    ASSERT_TRUE(waitUntil([] { return engine().programLog().contains(QStringLiteral("popup.html")); }, 60000));
    ASSERT_TRUE(waitUntil([] { return engine().programLog().contains(QStringLiteral("tab.html")); }, 60000));
    const QString log = engine().programLog();
    EXPECT_TRUE(log.contains(QStringLiteral("OnOpenURLFromTab url= qrc://ui/tab.html"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Denied to create a pop-up: url= qrc://ui/popup.html"))) << log.toStdString();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
}

// The frame's address is on a local HTTP server, which is another origin than the qrc page. The
// server records its requests, so a frame that got through would show up there.
TEST(HostEngine, AFrameOfAnotherOriginIsNeverRequested)
{
    LocalPublisher publisher;
    ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
    publisher.putFile(QStringLiteral("/frame.html"), "<p>frame</p>");
    const QString url = publisher.url(QStringLiteral("/frame.html")).toString();
    const int ordinal = engine().reportCount(QStringLiteral("frameAdded")) + 1;
    engine().run(QStringLiteral("addFrame(%1)").arg(quoted(url)));
    ASSERT_FALSE(engine().waitReport(QStringLiteral("frameAdded"), ordinal).isEmpty());
    // The refusal has to be logged before the requests are counted; a count of zero taken earlier
    // could just mean that the frame had not been tried yet.
    ASSERT_TRUE(waitUntil([&url] { return engine().cefLog().contains(QStringLiteral("away from the page to ") + url); }));
    EXPECT_EQ(publisher.requests().size(), 0);
}

TEST(HostEngine, ARightClickShowsNoMenu)
{
    QWidget* view = pageView();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->focusProxy(), Qt::RightButton, Qt::NoModifier, QPoint(150, 140));
    // A missing menu gives no event to wait for, so a fixed pause leaves one the time to appear.
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(HostEngine, AnUncaughtExceptionWritesThreeLinesToTheBrowserLog)
{
    // The timer throws from a task of its own, after the injected script has ended, so nothing
    // around that script can catch the exception.
    engine().run(QStringLiteral("setTimeout(function () { throw new Error('boom in the page'); }, 0)"));
    ASSERT_TRUE(waitUntil([] { return engine().cefLog().contains(QStringLiteral("boom in the page")); }));
    // This is the last of the three lines, so the log is read only once the whole group is there.
    ASSERT_TRUE(waitUntil([] { return engine().cefLog().contains(QStringLiteral("OnUncaughtException: 0:0")); }));
    QStringList lines;
    // The search covers the whole log and cuts off whatever precedes the marker. The count of
    // three therefore also requires that no earlier test left an uncaught exception.
    for (const QString& line : engine().cefLog().split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("OnUncaughtException: ")))
            lines << line.mid(line.indexOf(QLatin1String("OnUncaughtException: ")));
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("OnUncaughtException: qrc://ui/"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("OnUncaughtException: Uncaught Error: boom in the page ")))
        << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(":0:0"))) << lines.at(1).toStdString();
    EXPECT_EQ(lines.at(2), QStringLiteral("OnUncaughtException: 0:0"));
}

namespace {
// The zoom read-backs logged so far for the requested level.
int zoomReads(const MessageRecorder& messages, float level)
{
    QString requested;
    // Formats the level with QDebug, so that it is rounded and spaced like the logged line. The
    // temporary ends with the statement and leaves the text complete; trimmed() later drops the
    // outer spaces. Level 3.80178 gives "requested =  3.80178".
    QDebug(&requested) << " requested = " << static_cast<double>(level);
    int reads = 0;
    for (const QString& line : messages.messages(QtDebugMsg))
        reads += line.startsWith(QLatin1String("Current zoom level = ")) && line.endsWith(requested.trimmed()) ? 1 : 0;
    return reads;
}

// A client with no handlers, for a second page window.
class BareClient : public CefClient {
    IMPLEMENT_REFCOUNTING(BareClient);
};
} // namespace

// Follows the zoom by its log messages as well as by the engine's level, since the level alone
// does not show how often it was tried. The scale goes from 0.8 over 2 and 20 back to 1.
TEST(HostEngine, TheWindowZoomsByTheScaleAndGivesUpOnALevelTheEngineRefuses)
{
    // Has to exist before the first setZoom, or messages logged within that call would be lost.
    MessageRecorder messages;
    CefRefPtr<HandlerGUI> gui = engine().app->GetAmbrelBrowserProcessHandler()->gui;
    CefRefPtr<CefBrowserHost> host = engine().browser()->GetHost();

    // Below scale 1 nothing changes and nothing is logged.
    gui->setZoom(engine().browser(), 0.8);
    // A zoom is applied after a delay, so the check that nothing happened has to wait as well.
    QTest::qWait(300);
    EXPECT_TRUE(messages.messages(QtInfoMsg).filter(QStringLiteral("Zooming window")).isEmpty());
    EXPECT_NEAR(host->GetZoomLevel(), 0.0, 0.001);

    // Scale 2 is level 3.8018, set after the first delay and read back.
    const float twice = *HandlerGUI::zoomLevelFor(2.0);
    // The engine's levels are powers of 1.2, so scale 2 is ln 2 / ln 1.2 = 0.6931 / 0.1823, about
    // 3.8018. The "Zooming window" line is written within the call and needs no wait.
    gui->setZoom(engine().browser(), 2.0);
    EXPECT_EQ(messages.count(QtInfoMsg, QStringLiteral("Zooming window scale =  2  zoomLevel =  3.80178")), 1)
        << messages.messages(QtInfoMsg).filter(QStringLiteral("Zooming")).join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return zoomReads(messages, twice) >= 1; }, 20000));
    EXPECT_NEAR(host->GetZoomLevel(), 3.8018, 0.0001);
    // One read-back only: the level was found in place at the first try, so no retry followed.
    EXPECT_EQ(zoomReads(messages, twice), 1);

    // A level beyond the engine's largest factor is never taken: the retries
    // end at the bound with a warning, and the zoom stays where it was.
    const float tooLarge = *HandlerGUI::zoomLevelFor(20.0);
    // Scale 20 asks for ln 20 / ln 1.2, about level 16.4.
    gui->setZoom(engine().browser(), 20.0);
    ASSERT_TRUE(waitUntil([&] { return messages.messages(QtWarningMsg).filter(QStringLiteral("not taken after")).size() == 1; }, 30000));
    QTest::qWait(300);
    // Each try logs one read-back, so the count equals the bound. The pause before it would let a
    // retry that runs on past the warning be counted too.
    EXPECT_EQ(zoomReads(messages, tooLarge), HandlerGUI::MAX_ZOOM_TRIES);
    EXPECT_NEAR(host->GetZoomLevel(), 3.8018, 0.0001);

    // Back to scale 1 for the tests that follow.
    gui->setZoom(engine().browser(), 1.0);
    // Level 0 is scale 1. The change comes after a delay, so the test waits for it and does not
    // hand a zoomed page to the next one.
    ASSERT_TRUE(waitUntil([&] { return std::fabs(host->GetZoomLevel()) < 0.001; }, 20000));
}

TEST(HostEngine, ClosingTheBrowserStopsItsZoomRetries)
{
    MessageRecorder messages;
    CefWindowInfo bounds;
    bounds.width = 300;
    bounds.height = 300;
    CefRefPtr<HandlerGUI> second = new HandlerGUILinux(bounds, true);
    CefBrowserSettings settings;
    // The client is held only by the references taken from here on; the test keeps none.
    ASSERT_TRUE(second->createWindow(new BareClient(), CefString("qrc://ui/"), settings));
    // Shown at a scale whose level the engine refuses: retries run.
    const float tooLarge = *HandlerGUI::zoomLevelFor(20.0);
    second->onShowWindow(nullptr, 10, 10, 300, 300, 20.0);
    // Three read-backs show that the retries are under way, so that closing interrupts a running
    // series.
    ASSERT_TRUE(waitUntil([&] { return zoomReads(messages, tooLarge) >= 3; }, 20000));

    second->quit();
    ASSERT_TRUE(waitUntil([&] { return second->isClosed(); }, 20000));
    // Taken after the browser has closed. A retry that outlived it would raise the number during
    // the pause below.
    const int reads = zoomReads(messages, tooLarge);
    QTest::qWait(500);
    EXPECT_EQ(zoomReads(messages, tooLarge), reads);
    // Staying below the bound shows that the closing ended the series and not its running out, and
    // the missing warning confirms it.
    EXPECT_LT(reads, HandlerGUI::MAX_ZOOM_TRIES);
    EXPECT_TRUE(messages.messages(QtWarningMsg).filter(QStringLiteral("not taken after")).isEmpty());
}

TEST(HostEngine, TheWindowManagersCloseHidesTheWindowAndEndsTheShownHeartbeat)
{
    // The pump is found as a child object of the window shell.
    auto* pump = engine().window->findChild<MessagePump*>();
    ASSERT_TRUE(pump);
    ASSERT_TRUE(pump->isHeartbeatActive());
    QWidget* view = pageView();
    ASSERT_TRUE(view);

    // What the window manager's close button asks for: the window only hides,
    // and with nothing shown the heartbeat no longer wakes the program.
    EXPECT_FALSE(view->window()->close());
    EXPECT_TRUE(waitUntil([&] { return !pump->isHeartbeatActive(); }, 10000));

    // Shown again, it beats and the page answers.
    engine().window->showWindowAt(QPoint(30, 30), QSize(440, 700), 1.0);
    // Checked without a wait: showing the window must start the heartbeat within the call. This
    // also brings the page view back for the test that follows.
    EXPECT_TRUE(pump->isHeartbeatActive());
    const QJsonObject answer = ask(QStringLiteral("{\"method\":\"getFileManagerName\"}"));
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool());
}

TEST(HostEngine, AKilledRendererIsLoggedAndThePageReloadsAndWorks)
{
    // The reloaded page asks for this icon again.
    const QString id = ApplicationIconHolder::getInstance().storeIcon(pngDataUrl(5, 5));
    // Local storage outlives the renderer process, so the reloaded page can still read the id from
    // it.
    engine().run(QStringLiteral("localStorage.setItem('icon', %1)").arg(quoted(id)));
    const QString iconLine = QStringLiteral("GetResourceHandler url= \"%1\"").arg(id);
    ASSERT_EQ(imageWidth(id), 5);
    // The load just above has already logged a request for this icon, so only a higher count later
    // proves a new one.
    const int iconRequests = engine().programLog().count(iconLine);
    const QList<qint64> renderers = rendererProcesses();
    ASSERT_FALSE(renderers.isEmpty());
    const int loads = engine().reportCount(QStringLiteral("loaded"));
    const int started = engine().cefLog().count(QStringLiteral("Started CEF-render process"));
    // SIGKILL cannot be caught, so the renderers end without any cleanup and the engine has to
    // notice it by itself.
    for (qint64 renderer : renderers)
        ::kill(static_cast<pid_t>(renderer), SIGKILL);
    ASSERT_TRUE(waitUntil([] { return engine().programLog().contains(QStringLiteral("OnRenderProcessTerminated PROCESS_WAS_KILLED")); }));
    ASSERT_FALSE(engine().waitReport(QStringLiteral("loaded"), loads + 1).isEmpty());
    // Exactly one more start: the page came back in a single new renderer and was not restarted
    // repeatedly.
    EXPECT_EQ(engine().cefLog().count(QStringLiteral("Started CEF-render process")), started + 1);
    // The page may ask for the icon after it has reported its load, hence a wait and not a plain
    // check.
    EXPECT_TRUE(waitUntil([&] { return engine().programLog().count(iconLine) > iconRequests; }));
    EXPECT_TRUE(ask(QStringLiteral("{\"method\":\"getFileManagerName\"}")).value(QStringLiteral("ok")).toBool());
}
