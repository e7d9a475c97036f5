// The page in the real engine: it reports ready once, shows the model, takes
// events, and keeps feed HTML from running anything or loading anything.
#include "TestBrowser.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "feeds/ApplicationIconHolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <set>

namespace {

// CefString hands its text out as UTF-8 and fromStdString reads UTF-8, so names beyond ASCII
// survive the trip.
QString text(const CefString& value) { return QString::fromStdString(value.ToString()); }

// Reads the model from the Qt resources linked into the test. If the resource can't be opened the
// result is empty, which parses to an empty object, so tests then fail on their row counts instead
// of crashing on array access.
QByteArray fixtureModel()
{
    QFile file(QStringLiteral(":/panel/model.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The native end of the page's requests, as far as these tests need it.
class PanelQueries : public CefMessageRouterBrowserSide::Handler {
public:
    // Returning true claims a query, returning false lets the router offer it to the next handler.
    // The texts sent by ask() start with "report:", which is not JSON, so they fall through here
    // to whoever collects reports.
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request, bool,
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override
    {
        const QString body = text(request);
        if (body == QLatin1String("apiReady")) {
            // Counted instead of flagged, so that a page which reports ready twice, or loads
            // itself again, shows up as 2.
            ++readyCount;
            return true;
        }
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
        if (!document.isObject() || !document.object().contains(QStringLiteral("method")))
            return false;
        const QString method = document.object().value(QStringLiteral("method")).toString();
        // Noted before the answer goes out, so a test that sees the effect of an answer also finds
        // the method in the list.
        methods << method;
        // A method without an entry in answers still succeeds, with an empty reply;
        // getFileManagerName is one such.
        callback->Success(CefString(answers.value(method).toStdString()));
        return true;
    }

    int readyCount = 0;
    // Method names in order of arrival, repeats included. The list runs on from test to test, so a
    // test that wants to know what its own keys caused clears it first.
    QStringList methods;
    // Reply text by method name. It is filled before the handler is added, because the page asks
    // as soon as it loads.
    QHash<QString, QByteArray> answers;
};

// JSON on one line, used both as the payload of events and as readable output in failure messages.
QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// One page and one query handler serve the whole suite, so a test starts with the model, screen
// and window size its predecessor left. Tests therefore send the model they need and wait for the
// rows before acting. Traffic runs two ways: signal() pushes an event to the page, ask() runs a
// script and waits for its report. Both cross processes, so the effect of an event or key is
// polled for with waitUntil and not read straight after sending.
class PanelEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        page = new TestPage();
        // The first document must be up before a script can run in it, and the navigation below is
        // itself such a script.
        page->waitReport(QStringLiteral("loaded"), 1);
        // The router keeps a plain pointer to its handler, so this object has to live for as long
        // as it is registered.
        queries = new PanelQueries();
        queries->answers.insert(QStringLiteral("config"), R"({"os":"linux","custom_name_max_length":90,"global_hotkey_available":true})");
        queries->answers.insert(QStringLiteral("getSettings"), R"({"autostart":true,"privacy_policy":{"eua_accepted_version":"1"}})");
        queries->answers.insert(QStringLiteral("getApplicationStatuses"), fixtureModel());
        queries->answers.insert(QStringLiteral("getSelfUpdateStatus"), R"({"updateAvailable":false,"current_version":"1.0"})");
        // The second argument puts this handler ahead of those already registered, so it sees the
        // page's requests first and passes on what it doesn't know.
        page->client->router->AddHandler(queries, true);
        page->run(QStringLiteral("location.href = 'qrc://ui/panel/index.html'"));
        // The page asks for what it shows once it is ready; events sent after these answers come after them.
        ASSERT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("getFileManagerName")); }, 90000));
    }

    // Runs a script in the page that ends by reporting an object of the given kind.
    QJsonObject ask(const QString& kind, const QString& expression)
    {
        // Counting before the script runs makes the wait aim at the report still to come: with two
        // "rows" reports already in, it waits for the third and can't return an old one.
        const int ordinal = page->reportCount(kind) + 1;
        // The expression has to yield a promise, since catch is called on it; a rejection comes
        // back as an object with an "error" key. Passing both values to one arg() call fills the
        // places in a single pass, so a percent sign inside the expression is not taken for
        // another place.
        page->run(QStringLiteral("(async () => { const value = await (%1).catch((e) => ({ error: String(e) })); cefQuery({ request: "
                                 "'report:' + JSON.stringify({ kind: '%2', value }) }); })()")
                      .arg(expression, kind));
        // JSON drops undefined members and toObject turns anything but an object into an empty
        // one. A script that returns { ok: x.click() } thus answers {}, and is asked just to be
        // sure that it has run.
        return page->waitReport(kind, ordinal).value(QStringLiteral("value")).toObject();
    }

    // Takes the data by value because the name of the event is added to it, under the key
    // "signal", before it is sent.
    void signal(const QString& name, QJsonObject data)
    {
        data.insert(QStringLiteral("signal"), name);
        // The renderer gets a message with one string argument, the whole event as JSON. Sending
        // does not wait for the page to handle it.
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(CefString("signal"));
        message->GetArgumentList()->SetString(0, CefString(compact(data).toStdString()));
        page->client->browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    }

    QStringList rowNames()
    {
        // The zero timeout puts the reading in a task of its own, so promise callbacks already
        // pending in the page run before the names are read. The names come in document order,
        // which the tests compare as well.
        const QJsonObject rows = ask(QStringLiteral("rows"),
            QStringLiteral("new Promise((r) => setTimeout(() => r({ names: [...document.querySelectorAll('[data-row] .name')].map((e) => "
                           "e.textContent) }), 0))"));
        QStringList names;
        for (const QJsonValue& v : rows.value(QStringLiteral("names")).toArray())
            names << v.toString();
        return names;
    }

    // The engine's input widget of the page window: keys sent to it are real key events.
    static QWidget* inputWidget()
    {
        // The widget's class belongs to the engine and can't be named here, so it is found by its
        // meta-object class name among the descendants of visible windows.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (QWidget* child : top->findChildren<QWidget*>())
                if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("RenderWidgetHostView")))
                    return child;
        }
        // No visible window holds such a widget. Callers check for this before they send input.
        return nullptr;
    }

    QString focused()
    {
        // Gives "action:key:arg" of the focused element, with blanks for missing parts: "menu:K:"
        // is the menu button of the row with key K. An element without data-action gives its tag
        // name instead, so a page with nothing focused reads "BODY::".
        return ask(QStringLiteral("focus"),
            QStringLiteral(
                R"(Promise.resolve({ id: (() => { const e = document.activeElement; return e ? `${e.dataset.action || e.tagName}:${e.dataset.key || ''}:${e.dataset.arg || ''}` : ''; })() }))"))
            .value(QStringLiteral("id"))
            .toString();
    }

    // Sends press and release together. The assertion inside leaves just this helper, not the test
    // that called it, and the page handles the key later, so callers wait for the focus or a
    // request to change.
    void press(Qt::Key key)
    {
        QWidget* input = inputWidget();
        ASSERT_NE(input, nullptr);
        QTest::keyClick(input, key);
    }

    // Both pointers are set in SetUpTestSuite, before the first test body runs.
    static TestPage* page;
    static PanelQueries* queries;
};

TestPage* PanelEngineTest::page = nullptr;
PanelQueries* PanelEngineTest::queries = nullptr;

// The rows checked here are those the page fetched for itself through getApplicationStatuses, so
// this test has to run ahead of those that send another model.
TEST_F(PanelEngineTest, ReportsReadyOnceAfterDefiningTheApiAndShowsTheModel)
{
    EXPECT_EQ(queries->readyCount, 1);
    const QJsonObject api = ask(QStringLiteral("api"),
        QStringLiteral("Promise.resolve({ signal: typeof window.api.signal, callbacks: Object.keys(window.api.callbacks).length, origin: "
                       "location.protocol })"));
    EXPECT_EQ(api.value(QStringLiteral("signal")).toString(), QStringLiteral("function"));
    // The number of callbacks the page registers on window.api; adding or removing one in the page
    // means changing it here.
    EXPECT_EQ(api.value(QStringLiteral("callbacks")).toInt(), 18);
    // The page is opened under qrc: but runs under x-qrc:, and the scheme it ends up with is what
    // counts for its origin.
    EXPECT_EQ(api.value(QStringLiteral("origin")).toString(), QStringLiteral("x-qrc:"));
    // The other copy of an installed tool that the model offers is not listed as a tool to install.
    EXPECT_EQ(rowNames(), (QStringList { "Demo IDE", "My CLI", "Demo IDE", "Demo DB" }));
    for (const char* method : { "config", "getSettings", "getSelfUpdateStatus", "getFileManagerName" })
        EXPECT_TRUE(queries->methods.contains(QString::fromLatin1(method))) << method;
}

// Drops the last local tool and empties two lists, so the four rows become two: "My CLI" and the
// second "Demo IDE" go.
TEST_F(PanelEngineTest, AnEventFromTheProgramChangesWhatThePageShows)
{
    QJsonObject model = QJsonDocument::fromJson(fixtureModel()).object();
    QJsonArray local = model.value(QStringLiteral("local")).toArray();
    local.removeLast();
    model.insert(QStringLiteral("local"), local);
    model.insert(QStringLiteral("manual"), QJsonArray());
    model.insert(QStringLiteral("remote_other"), QJsonArray());
    signal(QStringLiteral("refreshApplicationsList"), model);
    EXPECT_TRUE(waitUntil([this] { return rowNames() == QStringList({ "Demo IDE", "Demo DB" }); }));
    // Still one: the page took the event in place and did not start afresh.
    EXPECT_EQ(queries->readyCount, 1);
}

// A progress tick of one tool replaces that row's elements and leaves the
// other rows' elements as they were.
TEST_F(PanelEngineTest, AProgressTickReplacesOnlyItsRow)
{
    const QJsonObject model = QJsonDocument::fromJson(fixtureModel()).object();
    const QJsonObject cli = model.value(QStringLiteral("local")).toArray().at(1).toObject();
    // The id by which a progress event refers to this tool. It is separate from the tool's key, by
    // which its row is found.
    const QString id = cli.value(QStringLiteral("progress")).toObject().value(QStringLiteral("progress_id")).toString();
    // Brings back the four rows of the fixture, which an earlier test may have cut down.
    signal(QStringLiteral("refreshApplicationsList"), model);
    ASSERT_TRUE(waitUntil([this] { return rowNames().size() == 4; }));
    // Sends one progress event for the tool and returns true once its bar shows the value. A
    // missing bar reads as 0, so a tick of 0 would pass without any bar; the calls below use 10
    // and 60.
    auto tick = [&](int current) {
        const QJsonObject action { { "id", id }, { "name", "Downloading…" }, { "type", "NORMAL" }, { "current", current }, { "all", 100 },
            { "time", 0 }, { "error", "" } };
        signal(QStringLiteral("totalProgress"),
            QJsonObject { { "type", "NORMAL" }, { "current", current }, { "all", 100 }, { "cancelable", true },
                { "subprogress", QJsonArray { action } } });
        return waitUntil([&] {
            return ask(QStringLiteral("value"),
                       QStringLiteral("Promise.resolve({ value: document.querySelector('[data-row=\"%1\"] progress')?.value })")
                           .arg(cli.value(QStringLiteral("key")).toString()))
                       .value(QStringLiteral("value"))
                       .toInt()
                == current;
        });
    };
    // The first tick brings the row into its working state, so that the marks set next are tested
    // against a plain change of value.
    ASSERT_TRUE(tick(10));
    // The marks sit on the live elements and not in the model, so an element built anew comes
    // without one.
    ask(QStringLiteral("mark"),
        QStringLiteral("Promise.resolve({ ok: [...document.querySelectorAll('[data-row]')].forEach((r) => { r.dataset.seen = '1'; }) })"));
    ASSERT_TRUE(tick(60));
    // Splitting the markup at the end-of-row comment gives one piece more than there are comments:
    // four rows give five pieces, hence 4. A replacement that lost or doubled the comment would
    // change the count.
    const QJsonObject seen = ask(QStringLiteral("seen"),
        QStringLiteral("Promise.resolve({ list: [...document.querySelectorAll('[data-row]')].map((r) => r.dataset.seen || ''), marks: "
                       "document.getElementById('region-screen').innerHTML.split('<!--/row-->').length - 1 })"));
    // The blank is the second row, the tool that ticked; the other three kept their elements.
    EXPECT_EQ(seen.value(QStringLiteral("list")).toArray(), (QJsonArray { "1", "", "1", "1" }));
    EXPECT_EQ(seen.value(QStringLiteral("marks")).toInt(), 4);
    // The page outlives this test, so the download announced here is withdrawn for the tests that
    // follow.
    signal(QStringLiteral("totalProgress"), QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 }, { "error", "" } });
}

// The feed text holds a refresh, a script, an image, a link and a style import, each aimed at a
// local server or at the page's query function. Either kind of success leaves a trace: a request
// in the server's list or "quitApplication" among the recorded methods. The test puts the text on
// screen, waits for its frame to load and then looks for both.
TEST_F(PanelEngineTest, FeedHtmlRunsNoScriptAndLoadsNothingFromOutside)
{
    TestHttpServer server([](const TestHttpServer::Request&) {
        TestHttpServer::Response response;
        response.setHeader("Content-Type", "image/png");
        return response;
    });
    const QString image = server.url(QStringLiteral("/image.png"));
    // Asks through the same channel as the page's own requests, so PanelQueries would record it if
    // it ran.
    const QString quit = QStringLiteral(R"(cefQuery({request: '{\"method\":\"quitApplication\"}'}))");
    // Each address has a path of its own, so the message of a failure tells which element made the
    // request. The script tries both its own window and the parent, as the text is shown in a
    // frame.
    const QString html = QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1\"><p>New</p>"
                                        "<script>%2; parent.cefQuery && parent.%2;</script>"
                                        "<img src=\"%3\" onerror=\"%2\"><a id=\"out\" href=\"%4\">more</a>"
                                        "<style>@import url('%5');</style>")
                             .arg(server.url(QStringLiteral("/refresh")), quit, image, server.url(QStringLiteral("/link")),
                                 server.url(QStringLiteral("/style.css")));
    signal(QStringLiteral("onSelfUpdateStatusChange"),
        QJsonObject { { "updateAvailable", true }, { "latestVersion", "2.0" }, { "current_version", "1.0" },
            { "compatibility_issues", QJsonArray() }, { "whats_new", QJsonObject { { "html", html } } } });
    // The second way in for outside data: an icon address in the item offered for install,
    // pointing at the same server.
    signal(QStringLiteral("proposeInstallItem"),
        QJsonObject { { "feed_item", QJsonObject { { "id", "demo-db" }, { "name", "Demo DB" }, { "icon_url", image } } } });

    // Both events have arrived once the update tab and the install prompt show.
    ASSERT_TRUE(waitUntil([this] {
        return ask(QStringLiteral("arrived"),
            QStringLiteral(
                R"(Promise.resolve({ ok: !!document.querySelector('[data-arg="update"]') && !!document.querySelector('[data-action="propose-accept"]') }))"))
            .value(QStringLiteral("ok"))
            .toBool();
    }));
    // The order matters: the icon sources are read while the install prompt is still open, then
    // the prompt is dismissed and the update tab opened. The script waits for the frame's load
    // event, because before that contentDocument may still belong to the initial blank document.
    const QJsonObject frame = ask(QStringLiteral("frame"), QStringLiteral(R"((async () => {
        const icons = [...document.querySelectorAll('img')].map((i) => i.getAttribute('src'));
        document.querySelector('[data-action="dismiss"]')?.click();
        document.querySelector('[data-action="screen"][data-arg="update"]').click();
        await Promise.resolve();
        const frame = document.querySelector('iframe.feed-html');
        await new Promise((r) => { frame.onload = r; });
        return { sandbox: frame.getAttribute('sandbox'), reachable: frame.contentDocument !== null,
                 icons };
    })())"));
    EXPECT_EQ(frame.value(QStringLiteral("sandbox")).toString(), QString()) << compact(frame).toStdString();
    // The default of true makes a missing answer fail: if the script broke off, "reachable" is
    // absent and counts as reachable.
    EXPECT_FALSE(frame.value(QStringLiteral("reachable")).toBool(true));
    // Looks at the src attributes themselves, so an outside address is noticed even if its load
    // was blocked.
    EXPECT_FALSE(frame.value(QStringLiteral("icons")).toArray().contains(image));

    // The page still answers, asked nothing to quit, and nothing reached the server.
    EXPECT_FALSE(ask(QStringLiteral("alive"), QStringLiteral("Promise.resolve({ ok: true })")).isEmpty());
    EXPECT_FALSE(queries->methods.contains(QStringLiteral("quitApplication")));
    // The text after the arrows is evaluated just when the check fails, so first() is not called
    // on an empty list.
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().first().target.toStdString();
}

// Walks one path through the page by keyboard, so each step relies on the focus the step before
// left behind. Waiting for the focus after a key keeps the next key from arriving too early.
TEST_F(PanelEngineTest, KeysMoveThroughRowsOpenMenusAndRunActions)
{
    QJsonObject model = QJsonDocument::fromJson(fixtureModel()).object();
    signal(QStringLiteral("refreshApplicationsList"), model);
    const QJsonArray local = model.value(QStringLiteral("local")).toArray();
    const QString ide = local.at(0).toObject().value(QStringLiteral("key")).toString();
    const QString cli = local.at(1).toObject().value(QStringLiteral("key")).toString();
    // The feed test leaves the update tab open; the rows are on this one.
    ask(QStringLiteral("tools"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-arg="tools"]').click() }))"));
    ASSERT_TRUE(waitUntil([this] { return rowNames().size() == 4; }));
    // Keyboard input needs a shown window, and inputWidget() looks at visible ones alone.
    page->window->Show();
    // The first primary button in the document is that of the first local tool, the starting point
    // for the keys below.
    ask(QStringLiteral("start"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-action="primary"]').focus() }))"));
    // From here on, a recorded method was caused by the keys of this test and not by the page's
    // start.
    queries->methods.clear();

    press(Qt::Key_Down);
    // Down keeps to the same control and changes the row: from the first tool's primary button to
    // the second's.
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("primary:%1:").arg(cli); })) << focused().toStdString();
    press(Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("primary:%1:").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("updateApplication")); }));

    // Tab to the row's menu button, open it, walk down to the second entry and run it.
    press(Qt::Key_Tab);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("menu:%1:").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Return);
    // Opening the menu moves the focus to its first entry, so no extra key is needed before Down.
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("launch:%1:open-feed-item-0").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("skip:%1:").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("skipUpdate")); }));

    // Escape closes an open menu first, then hides the window.
    press(Qt::Key_Tab);
    // Running the entry has already closed the menu, so this Escape goes to the window. The
    // request is just recorded here, and the window stays up for the remaining steps.
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("hideWindow")); }));

    // With a prompt open, a key on a control behind it acts in the prompt instead.
    signal(QStringLiteral("askCloseRunning"), QJsonObject { { "location", "/data/tools" } });
    // Opening the prompt pulls the focus to its retry button; the event alone does this, without a
    // key.
    ASSERT_TRUE(waitUntil([this] { return focused().startsWith(QStringLiteral("retry-location")); })) << focused().toStdString();
    // Script can put the focus behind the prompt, where a user's Tab might not get; the key that
    // follows is then a real one.
    ask(QStringLiteral("behind"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-action="refresh"]').focus() }))"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return focused().startsWith(QStringLiteral("retry-location")); })) << focused().toStdString();
    // Checked after the focus is back in the prompt, so the key has been handled by then and its
    // absence means something.
    EXPECT_FALSE(queries->methods.contains(QStringLiteral("updateFeed")));
    // Closes the prompt, which would otherwise lie over the page in the next test.
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([this] {
        return !ask(QStringLiteral("prompt"), QStringLiteral(R"(Promise.resolve({ open: !!document.querySelector('.sheet') }))"))
                    .value(QStringLiteral("open"))
                    .toBool();
    }));
}

// A menu answers Home and End and wraps round with the arrows; an action of
// it closes it and hands the focus back to the row's menu button.
TEST_F(PanelEngineTest, MenusWrapAndAnActionHandsTheFocusBackToItsRow)
{
    const QJsonObject model = QJsonDocument::fromJson(fixtureModel()).object();
    const QString ide = model.value(QStringLiteral("local")).toArray().at(0).toObject().value(QStringLiteral("key")).toString();
    signal(QStringLiteral("refreshApplicationsList"), model);
    ask(QStringLiteral("tools"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-arg="tools"]').click() }))"));
    ASSERT_TRUE(waitUntil([this] { return rowNames().size() == 4; }));
    page->window->Show();
    ask(QStringLiteral("start"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-action="menu"]').focus() }))"));
    // Presses one key and waits for the focus to reach an element whose description starts with
    // the given text, so the trailing argument may be left out. A missed step makes the later ones
    // fail too, since each starts from the last focus.
    const auto focusedAfter = [&](Qt::Key key, const QString& expected) {
        press(key);
        return waitUntil([&] { return focused().startsWith(expected); }, 10000);
    };
    const QString first = QStringLiteral("launch:") + ide + QStringLiteral(":open-feed-item-0");
    const QString last = QStringLiteral("uninstall:") + ide;
    EXPECT_TRUE(focusedAfter(Qt::Key_Return, first)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_End, last)) << focused().toStdString();
    // Down on the last entry wraps to the first, and Up on the next line wraps back again.
    EXPECT_TRUE(focusedAfter(Qt::Key_Down, first)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_Up, last)) << focused().toStdString();
    // Past the separator above the last item: the offer of another copy.
    EXPECT_TRUE(focusedAfter(Qt::Key_Up, QStringLiteral("install-copy:") + ide)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_Home, first)) << focused().toStdString();
    // "Skip this update", the second item.
    queries->methods.clear();
    EXPECT_TRUE(focusedAfter(Qt::Key_Down, QStringLiteral("skip:") + ide)) << focused().toStdString();
    // Running the entry closes the menu and removes the focused element, so the focus has to be
    // put back on the row's menu button by the page.
    EXPECT_TRUE(focusedAfter(Qt::Key_Return, QStringLiteral("menu:") + ide)) << focused().toStdString();
    EXPECT_TRUE(queries->methods.contains(QStringLiteral("skipUpdate")));
    EXPECT_FALSE(ask(QStringLiteral("menu"), QStringLiteral("Promise.resolve({ open: !!document.querySelector('.menu') })"))
                     .value(QStringLiteral("open"))
                     .toBool());
}

// A row at work shows its stage and its time left each whole: a time left
// the row has no room for is not shown at all (it stays in the tooltip),
// never cut to "about 14 …".
TEST_F(PanelEngineTest, TheRowShowsItsTimeLeftWholeOrNotAtAll)
{
    const QJsonObject model = QJsonDocument::fromJson(fixtureModel()).object();
    const QJsonObject cli = model.value(QStringLiteral("local")).toArray().at(1).toObject();
    // The key finds the row in the page, the progress id below links the event to the tool; both
    // are needed.
    const QString key = cli.value(QStringLiteral("key")).toString();
    const QString id = cli.value(QStringLiteral("progress")).toObject().value(QStringLiteral("progress_id")).toString();
    signal(QStringLiteral("refreshApplicationsList"), model);
    ask(QStringLiteral("tools"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-arg="tools"]').click() }))"));
    QWidget* input = inputWidget();
    ASSERT_NE(input, nullptr);
    // A narrow width puts pressure on the row's text. The script below reports ready just when the
    // page itself has this width.
    input->window()->resize(440, 700);
    // A longer and a shorter text, "· about 14 min left" and "· about 1 min left", in the same
    // row.
    for (const int minutes : { 14, 1 }) {
        SCOPED_TRACE(minutes);
        // The time is in milliseconds: 14 * 60000 = 840000 has to read as "about 14 min left".
        const QJsonObject action { { "id", id }, { "name", "Downloading…" }, { "type", "NORMAL" }, { "current", 30 }, { "all", 100 },
            { "time", minutes * 60000 }, { "error", "" } };
        signal(QStringLiteral("totalProgress"),
            QJsonObject { { "type", "NORMAL" }, { "current", 30 }, { "all", 100 }, { "cancelable", true },
                { "subprogress", QJsonArray { action } } });
        // Kept outside the polling function, so that failure messages can print the last
        // measurements.
        QJsonObject facts;
        ASSERT_TRUE(waitUntil([&] {
            // Measured in an animation frame. Text is cut when its scroll width exceeds its client
            // width. "whole" means the time ends within the row's box, "hidden" that it starts at
            // its lower edge or below; half a pixel allows for fractions. With the row's bottom at
            // 100, a time from 84 to 100 is whole and one starting at 100 is hidden.
            facts = ask(QStringLiteral("left"),
                QStringLiteral(R"(new Promise((r) => requestAnimationFrame(() => r((() => {
                const row = document.querySelector('[data-row="%1"] .row-progress');
                const stage = row?.querySelector('.stage');
                const time = row?.querySelector('.time-left');
                if (!row || !stage || !time || innerWidth !== 440) return { ready: false };
                const box = row.getBoundingClientRect();
                const t = time.getBoundingClientRect();
                return { ready: true, text: time.textContent, title: row.title,
                         stageCut: stage.scrollWidth > stage.clientWidth, timeCut: time.scrollWidth > time.clientWidth,
                         whole: t.right <= box.right + 0.5 && t.bottom <= box.bottom + 0.5, hidden: t.top >= box.bottom - 0.5 };
            })()))))")
                    .arg(key));
            // The text must match this round's minutes; otherwise the second round could measure
            // what the first one left on screen.
            return facts.value(QStringLiteral("ready")).toBool()
                && facts.value(QStringLiteral("text")).toString() == QStringLiteral("· about %1 min left").arg(minutes);
        })) << compact(facts).toStdString();
        EXPECT_FALSE(facts.value(QStringLiteral("stageCut")).toBool()) << compact(facts).toStdString();
        EXPECT_FALSE(facts.value(QStringLiteral("timeCut")).toBool()) << compact(facts).toStdString();
        // Exactly one of the two has to hold. A time that sticks out partly is neither, which is
        // the cut text this test is against.
        EXPECT_TRUE(facts.value(QStringLiteral("whole")).toBool() != facts.value(QStringLiteral("hidden")).toBool())
            << compact(facts).toStdString();
        // The tooltip carries the time in both cases, so it can still be read when the row has no
        // room.
        EXPECT_TRUE(facts.value(QStringLiteral("title")).toString().contains(QStringLiteral("%1 min left").arg(minutes)))
            << compact(facts).toStdString();
    }
    signal(QStringLiteral("totalProgress"), QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 }, { "error", "" } });
}

// ---- screenshots of the screens, checked against reference images

QString iconDataUrl(QColor colour)
{
    // A plain square in one colour, stored as PNG, which loses nothing: the pixel at the icon's
    // centre on screen can be compared with the colour directly.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Share of pixels whose colour differs by more than a small step in any channel.
double differingShare(const QImage& a, const QImage& b)
{
    // Images of different size can't be compared pixel by pixel, so they count as wholly
    // different.
    if (a.size() != b.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // One channel is enough: a difference of 24 still passes, 25 counts. Small shifts in
            // text smoothing thus don't add up to a failure.
            if (qAbs(p.red() - q.red()) > 24 || qAbs(p.green() - q.green()) > 24 || qAbs(p.blue() - q.blue()) > 24)
                ++differing;
        }
    // Computed in double, so that neither the product nor the division is done in integers. For
    // 440 by 700 pixels, 3080 differing ones give 0.01.
    return double(differing) / (double(a.width()) * a.height());
}

// Tells a painted page from a blank one. Looking at every second pixel in both directions takes a
// quarter of the work: 77000 samples for 440 by 700.
int distinctColours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Gives each tool an icon of known colour, then visits the screens in turn, grabs the window and
// compares it with a stored image. The colour check names a wrong icon by its tool, which a share
// of differing pixels could not.
TEST_F(PanelEngineTest, ScreensLookAsTheirReferenceImages)
{
    // Tools in colours of their own, served from the icon registry as the program does.
    const QList<QColor> colours { QColor(200, 40, 40), QColor(30, 150, 60), QColor(40, 80, 200), QColor(220, 150, 20),
        QColor(130, 50, 170) };
    QJsonObject model = QJsonDocument::fromJson(fixtureModel()).object();
    QHash<QString, QColor> expected;
    int next = 0;
    for (const char* section : { "local", "manual", "remote", "remote_other" }) {
        QJsonArray tools = model.value(QLatin1String(section)).toArray();
        for (int i = 0; i < tools.size(); ++i) {
            QJsonObject tool = tools.at(i).toObject();
            QJsonObject feed = tool.value(QStringLiteral("feed_item")).toObject();
            // Runs on across the sections, so neighbours differ; with five colours the sixth tool
            // gets the first again.
            const QColor colour = colours.at(next++ % colours.size());
            // The registry returns the address under which it holds the icon, and that takes the
            // place of the feed's own address.
            feed.insert(QStringLiteral("icon_url"), ApplicationIconHolder::getInstance().storeIcon(iconDataUrl(colour)));
            tool.insert(QStringLiteral("feed_item"), feed);
            // A tool at work would show a bar and a time left, which don't belong in a steady
            // reference image.
            tool.remove(QStringLiteral("progress"));
            expected.insert(tool.value(QStringLiteral("key")).toString(), colour);
            // JSON values are copies, so the changed feed item goes back into the tool, the tool
            // into the array and the array into the model.
            tools.replace(i, tool);
        }
        model.insert(QLatin1String(section), tools);
    }
    signal(QStringLiteral("refreshApplicationsList"), model);
    signal(QStringLiteral("onSelfUpdateStatusChange"),
        QJsonObject { { "updateAvailable", true }, { "latestVersion", "2.0.1" }, { "current_version", "1.9.0" },
            { "compatibility_issues", QJsonArray() }, { "whats_new", QJsonObject { { "html", "<h3>New</h3><p>Faster installs.</p>" } } } });

    QWidget* input = inputWidget();
    ASSERT_NE(input, nullptr);
    input->window()->resize(440, 700);
    // The resize reaches the page later; clicks and pictures taken before that would use the old
    // layout.
    ASSERT_TRUE(waitUntil([this] {
        const QJsonObject size = ask(QStringLiteral("size"), QStringLiteral("Promise.resolve({ w: innerWidth, h: innerHeight })"));
        return size.value(QStringLiteral("w")).toInt() == 440 && size.value(QStringLiteral("h")).toInt() == 700;
    }));

    // A real click on the element the selector names, at its centre.
    auto click = [this, input](const QString& selector) {
        // The selector is quoted by writing it as a one-element JSON array and cutting off the
        // brackets, which leaves a string literal with its inner quotes escaped:
        // [data-arg="tools"] becomes "[data-arg=\"tools\"]".
        const QJsonObject box = ask(QStringLiteral("box"),
            QStringLiteral("Promise.resolve((() => { const r = document.querySelector(%1).getBoundingClientRect(); return { x: r.x + "
                           "r.width / 2, y: r.y + r.height / 2 }; })())")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray { selector }).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
        QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier,
            QPoint(int(box.value(QStringLiteral("x")).toDouble()), int(box.value(QStringLiteral("y")).toDouble())));
    };
    auto iconCentres = [this]() {
        // Positions are in page pixels relative to the viewport, so they hold just for the current
        // scroll position.
        const QJsonObject icons = ask(QStringLiteral("icons"),
            QStringLiteral(R"(Promise.resolve({ list: [...document.querySelectorAll('[data-row] img.icon')].map((i) => {
            const r = i.getBoundingClientRect(); return { key: i.closest('[data-row]').dataset.row, x: r.x + r.width / 2, y: r.y + r.height / 2 }; }) }))"));
        return icons.value(QStringLiteral("list")).toArray();
    };
    // The icons in the image whose colour is not their tool's, as "key shows #rrggbb".
    auto wrongIcons = [&expected](const QImage& image, const QJsonArray& icons) {
        QStringList wrong;
        for (const QJsonValue& v : icons) {
            const QJsonObject icon = v.toObject();
            // The image is in device pixels, the positions in page pixels: at scale 2 a centre at
            // 20.5 is looked up at 41.
            const qreal scale = image.devicePixelRatio();
            const QPoint centre(
                int(icon.value(QStringLiteral("x")).toDouble() * scale), int(icon.value(QStringLiteral("y")).toDouble() * scale));
            // Rows scrolled out above or below have no pixel in the image to look at.
            if (centre.y() < 0 || centre.y() >= image.height())
                continue;
            const QColor want = expected.value(icon.value(QStringLiteral("key")).toString());
            const QColor got = image.pixelColor(centre);
            // The three differences are added up: for a wanted (200, 40, 40), a pixel of (210, 50,
            // 50) sums to 30 and passes, one step more fails.
            if (qAbs(got.red() - want.red()) + qAbs(got.green() - want.green()) + qAbs(got.blue() - want.blue()) > 30)
                wrong << icon.value(QStringLiteral("key")).toString() + QStringLiteral(" shows ") + got.name();
        }
        return wrong;
    };
    // Waits until the page shows what the condition says with every image loaded, then grabs
    // the window once the engine has painted those images (or gives up after a while).
    auto shot = [&](const QString& condition, QStringList* wrong) {
        EXPECT_TRUE(waitUntil([&] {
            // The blur keeps a focus ring out of the picture. A broken image also counts as
            // complete, hence the check of its natural width. Frames carry the loaded mark set by
            // the listener below. Two nested animation frames let the page get through one full
            // frame before it answers.
            return ask(QStringLiteral("ready"),
                QStringLiteral("(async () => { document.activeElement?.blur(); const ok = (%1) && [...document.images].every((i) => "
                               "i.complete && i.naturalWidth > 0)"
                               " && [...document.querySelectorAll('iframe')].every((f) => f.dataset.loaded);"
                               " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return { ok }; })()")
                    .arg(condition))
                .value(QStringLiteral("ok"))
                .toBool();
        })) << condition.toStdString();
        const QJsonArray icons = iconCentres();
        // Frame contents paint a little later than the page: take the image once it stays the same.
        QImage image;
        QElapsedTimer unchanged;
        unchanged.start();
        waitUntil(
            [&] {
                // One fixed format, the same as for the reference, so that a difference means
                // different colours and not a different layout in memory.
                const QImage grabbed = input->grab().toImage().convertToFormat(QImage::Format_RGB32);
                if (grabbed != image) {
                    image = grabbed;
                    unchanged.restart();
                }
                *wrong = wrongIcons(image, icons);
                // More than 20 colours rules out a blank window, the icons have to be right, and
                // the picture must have stood still for over 300 milliseconds. If time runs out,
                // the last picture and its wrong icons are handed back for the caller to judge.
                return distinctColours(image) > 20 && wrong->isEmpty() && unchanged.elapsed() > 300;
            },
            5000);
        return image;
    };

    // Frames mark themselves loaded, so that a screenshot waits for their content.
    ask(QStringLiteral("frames"),
        QStringLiteral("Promise.resolve({ ok: document.addEventListener('load', (e) => { if (e.target.tagName === 'IFRAME') "
                       "e.target.dataset.loaded = '1'; }, true) })"));
    click(QStringLiteral("[data-arg=\"tools\"]"));
    ask(QStringLiteral("top"), QStringLiteral("Promise.resolve({ ok: document.getElementById('region-screen').scrollTo(0, 0) })"));
    // One picture to take: the name goes into the file names, open brings the screen up, and
    // shownWhen is a script condition that holds once it is there.
    struct Screen {
        QString name;
        std::function<void()> open;
        QString shownWhen;
    };
    // The order is part of the test, as each screen starts from the one before. The first needs no
    // step, since the tools tab is already open and scrolled to the top; the agreement comes last
    // because its prompt stays open over the page.
    const QList<Screen> screens {
        { "installed", [] {}, "!!document.querySelector('[data-list=\"local\"]')" },
        { "available",
            [this] {
                ask(QStringLiteral("scroll"),
                    QStringLiteral("Promise.resolve({ ok: document.querySelector('[data-list=\"remote\"]').scrollIntoView() })"));
            },
            "document.querySelector('[data-list=\"remote\"]').getBoundingClientRect().bottom <= innerHeight" },
        { "settings", [&] { click(QStringLiteral("[aria-label=\"Settings\"]")); },
            "!!document.querySelector('[data-action=\"set-autostart\"]')" },
        { "self-update", [&] { click(QStringLiteral("[data-arg=\"update\"]")); }, "!!document.querySelector('iframe.feed-html')" },
        { "agreement",
            [this, &model] {
                const QJsonObject db = model.value(QStringLiteral("remote")).toArray().at(0).toObject();
                signal(QStringLiteral("askToAcceptLicenseAgreement"),
                    QJsonObject { { "tool", db }, { "item", QJsonObject { { "feed_item", db.value(QStringLiteral("feed_item")) } } } });
            },
            "!!document.querySelector('[data-action=\"agreement-accept\"]')" },
    };

    // The same screens in the dark theme when the engine runs with one.
    const bool dark
        = ask(QStringLiteral("theme"), QStringLiteral("Promise.resolve({ dark: matchMedia('(prefers-color-scheme: dark)').matches })"))
              .value(QStringLiteral("dark"))
              .toBool();
    // And at the screen scale the engine runs with ("-x2" references at scale 2).
    const qreal scale = input->devicePixelRatioF();
    // Each theme and scale has a set of references of its own: dark at scale 2 gives
    // "settings-dark-x2.png", light at scale 1 plain "settings.png".
    const QString suffix = (dark ? QStringLiteral("-dark") : QString()) + (scale > 1 ? QStringLiteral("-x%1").arg(scale) : QString());
    const QString referenceDir = QStringLiteral(AMBREL_PAGE_REFERENCES);
    // Being set is enough, whatever the value.
    const bool update = qEnvironmentVariableIsSet("AMBREL_UPDATE_REFERENCES");
    const QString outDir = QDir::currentPath() + QStringLiteral("/page-screens");
    QDir().mkpath(outDir);
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name.toStdString());
        screen.open();
        QStringList wrong;
        QImage image = shot(screen.shownWhen, &wrong);
        // Saved before the checks, so that a failing run leaves a picture to look at.
        image.save(outDir + QStringLiteral("/%1%2.png").arg(screen.name, suffix));
        EXPECT_EQ(image.size(), QSize(440, 700) * scale);
        EXPECT_GT(distinctColours(image), 20);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QStringLiteral(", ")).toStdString();
        const QString reference = referenceDir + QStringLiteral("/%1%2.png").arg(screen.name, suffix);
        if (update) {
            // Takes the new picture as the reference and skips the comparison; the checks of size,
            // colours and icons above have still been made.
            image.save(reference);
            continue;
        }
        const QImage wanted = QImage(reference).convertToFormat(QImage::Format_RGB32);
        // Ends the whole test, so the screens after one without a reference are not visited.
        ASSERT_FALSE(wanted.isNull()) << "no reference image " << reference.toStdString();
        // On a busy machine the engine may still be painting: look again for a while before judging.
        waitUntil(
            [&] {
                // Compares first and grabs again after a miss, so a picture that already matches
                // costs no extra grab and image holds the latest one when time runs out.
                if (differingShare(image, wanted) < 0.01)
                    return true;
                image = input->grab().toImage().convertToFormat(QImage::Format_RGB32);
                return false;
            },
            10000);
        // Replaces the earlier file with the picture that is judged on the next line, so the two
        // agree.
        image.save(outDir + QStringLiteral("/%1%2.png").arg(screen.name, suffix));
        EXPECT_LT(differingShare(image, wanted), 0.01)
            << "compare " << (outDir + "/" + screen.name + suffix).toStdString() << ".png with the reference";
    }
    // Closes the agreement prompt. The click tolerates a missing button, as the event may already
    // have taken the prompt away.
    signal(QStringLiteral("modalActionFinished"), QJsonObject());
    ask(QStringLiteral("close"), QStringLiteral("Promise.resolve({ ok: document.querySelector('[data-action=\"dismiss\"]')?.click() })"));
}

} // namespace
