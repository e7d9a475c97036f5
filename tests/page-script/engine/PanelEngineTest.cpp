// The page in the real engine: it reports ready once, shows the model, takes
// events, and keeps feed HTML from running anything or loading anything.
#include "PanelEngine.h"
#include "SettledImage.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "feeds/ApplicationIconHolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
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

// Gives the shared fixture a suite name of its own and adds nothing. No test here calls
// resetPanel, so a test that needs the fixture's rows in a known state sends the model itself, and
// the two that start progress hide it again at their end.
class PanelEngineTest : public PanelEngine { };

// Sends no event and looks at what the suite setup left, so it depends on running before a test
// that changes the model or clears the log of methods.
TEST_F(PanelEngineTest, ReportsReadyOnceAfterDefiningTheApiAndShowsTheModel)
{
    EXPECT_EQ(queries->readyCount, 1);
    const QJsonObject api = ask(QStringLiteral("api"),
        QStringLiteral("Promise.resolve({ signal: typeof window.api.signal, callbacks: Object.keys(window.api.callbacks).length, origin: "
                       "location.protocol })"));
    EXPECT_EQ(api.value(QStringLiteral("signal")).toString(), QStringLiteral("function"));
    // An exact count: adding or dropping a callback in the page means changing this number too.
    EXPECT_EQ(api.value(QStringLiteral("callbacks")).toInt(), 19);
    // The suite setup opens an address that begins with "qrc:", yet the page itself has to see
    // "x-qrc:" as its protocol.
    EXPECT_EQ(api.value(QStringLiteral("origin")).toString(), QStringLiteral("x-qrc:"));
    // The other copy of an installed tool that the model offers is not listed as a tool to install.
    EXPECT_EQ(rowNames(), (QStringList { "Demo IDE", "My CLI", "Demo IDE", "Demo DB" }));
    for (const char* method : { "config", "getSettings", "getSelfUpdateStatus", "getFileManagerName" })
        EXPECT_TRUE(queries->methods.contains(QString::fromLatin1(method))) << method;
}

// Takes rows away from the model and expects the list to follow. Of the four rows, My CLI goes as
// the last of the local tools and one Demo IDE with the two emptied sections, which leaves Demo
// IDE and Demo DB.
TEST_F(PanelEngineTest, AnEventFromTheProgramChangesWhatThePageShows)
{
    QJsonObject model = fixtureModelObject();
    // toArray gives a copy, so the shortened array has to be put back into the model below.
    QJsonArray local = model.value(QStringLiteral("local")).toArray();
    local.removeLast();
    model.insert(QStringLiteral("local"), local);
    model.insert(QStringLiteral("manual"), QJsonArray());
    model.insert(QStringLiteral("remote_other"), QJsonArray());
    signal(QStringLiteral("refreshApplicationsList"), model);
    // Polled, because signal returns before the page has handled the event.
    EXPECT_TRUE(waitUntil([this] { return rowNames() == QStringList({ "Demo IDE", "Demo DB" }); }));
    // Still one: the page took the new model without starting again.
    EXPECT_EQ(queries->readyCount, 1);
}

// A progress tick brings only its row up to date, and that in place: the
// row's Cancel stays the same element with the focus (not one focus event,
// so a screen reader says nothing again), its live region and bar stay the
// same elements, and the other rows are untouched.
TEST_F(PanelEngineTest, AProgressTickUpdatesItsRowInPlaceAndKeepsTheFocus)
{
    const QJsonObject model = fixtureModelObject();
    const QJsonObject cli = model.value(QStringLiteral("local")).toArray().at(1).toObject();
    const QString key = cli.value(QStringLiteral("key")).toString();
    // This id ties the fixture's row to the progress event: the action sent below must carry the
    // same one, or the row's bar does not move.
    const QString id = cli.value(QStringLiteral("progress")).toObject().value(QStringLiteral("progress_id")).toString();
    signal(QStringLiteral("refreshApplicationsList"), model);
    ASSERT_TRUE(waitUntil([this] { return rowNames().size() == 4; }));
    // Sends one tick and returns once the row's bar shows exactly that number. Each call needs a
    // value other than the one before, since an unchanged bar would satisfy the wait before the
    // event has arrived; hence 10, 20, 40, 60.
    auto tick = [&](int current) {
        const QJsonObject action { { "id", id }, { "name", "Downloading…" }, { "type", "NORMAL" }, { "current", current }, { "all", 100 },
            { "time", 0 }, { "error", "" } };
        signal(QStringLiteral("totalProgress"),
            QJsonObject { { "type", "NORMAL" }, { "current", current }, { "all", 100 }, { "cancelable", true },
                { "subprogress", QJsonArray { action } } });
        return waitInPage(
            QStringLiteral("return document.querySelector('[data-row=\"%1\"] progress')?.value === %2;").arg(key).arg(current));
    };
    // This first tick comes before the elements are remembered, so that the row already has its
    // bar and its Cancel button by then.
    ASSERT_TRUE(tick(10));
    // The window must really have the focus: a page without it gets no focus events, and a count
    // of zero moves would then prove nothing.
    showAt(1.0);
    // Keeps the elements themselves in window.seen, where they outlast this script, so the later
    // script can compare by identity and not by looks. The listeners are added after Cancel has
    // been focused, so that this move is not counted, and they listen in the capture phase to
    // catch a move on whichever element it happens.
    const QJsonObject marked = inPage(QStringLiteral(R"(
        const row = document.querySelector('[data-row="%1"]');
        window.seen = { rows: [...document.querySelectorAll('[data-row]')], cancel: row.querySelector('[data-action="primary"]'),
                        status: row.querySelector('[role="status"]'), bar: row.querySelector('progress'),
                        total: document.getElementById('total-status') };
        window.seen.cancel.focus();
        window.focusMoves = 0;
        document.addEventListener('focusin', () => { window.focusMoves += 1; }, true);
        document.addEventListener('focusout', () => { window.focusMoves += 1; }, true);
        return { focused: document.activeElement === window.seen.cancel, label: window.seen.cancel.getAttribute('aria-label') };)")
                                          .arg(key));
    // Stops here if Cancel could not take the focus, as the checks after the ticks would have
    // nothing to say about keeping it.
    ASSERT_TRUE(marked.value(QStringLiteral("focused")).toBool()) << compact(marked).toStdString();
    // The primary button of a row at work is its Cancel, which is why the script can find it by
    // the "primary" action.
    EXPECT_EQ(marked.value(QStringLiteral("label")).toString(), QStringLiteral("Cancel My CLI"));
    for (const int current : { 20, 40, 60 })
        ASSERT_TRUE(tick(current)) << current;
    // Compares the page after three more ticks with the elements remembered before them. The
    // number of row end marks is the number of pieces the HTML falls into at the mark, less one:
    // four marks give five pieces, so 4.
    const QJsonObject seen = inPage(QStringLiteral(R"(
        const rows = [...document.querySelectorAll('[data-row]')];
        const row = document.querySelector('[data-row="%1"]');
        return { same: rows.map((r, i) => r === window.seen.rows[i]),
                 cancel: row.querySelector('[data-action="primary"]') === window.seen.cancel,
                 focused: document.activeElement === window.seen.cancel, moves: window.focusMoves,
                 status: row.querySelector('[role="status"]') === window.seen.status, bar: row.querySelector('progress') === window.seen.bar,
                 total: document.getElementById('total-status') === window.seen.total,
                 marks: document.getElementById('region-screen').innerHTML.split('<!--/row-->').length - 1 };)")
                                        .arg(key));
    // One entry for each row now in the page, so this also fails when a row was added, lost or
    // moved: a fifth row would be compared with undefined and make the list longer.
    EXPECT_EQ(seen.value(QStringLiteral("same")).toArray(), (QJsonArray { true, true, true, true })) << compact(seen).toStdString();
    EXPECT_TRUE(seen.value(QStringLiteral("cancel")).toBool()) << compact(seen).toStdString();
    EXPECT_TRUE(seen.value(QStringLiteral("focused")).toBool()) << compact(seen).toStdString();
    // Catches what the check of activeElement cannot: a focus that left Cancel and came back
    // between the ticks would count two moves.
    EXPECT_EQ(seen.value(QStringLiteral("moves")).toInt(), 0);
    EXPECT_TRUE(seen.value(QStringLiteral("status")).toBool());
    EXPECT_TRUE(seen.value(QStringLiteral("bar")).toBool());
    EXPECT_TRUE(seen.value(QStringLiteral("total")).toBool()) << "the header's live region was made again";
    // More or fewer marks than rows would mean that the update in place left some behind or
    // swallowed them.
    EXPECT_EQ(seen.value(QStringLiteral("marks")).toInt(), 4);
    // The page is shared, so the progress has to be hidden again or the next test would find the
    // row still at work.
    signal(QStringLiteral("totalProgress"), QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 }, { "error", "" } });
}

TEST_F(PanelEngineTest, FeedHtmlRunsNoScriptAndLoadsNothingFromOutside)
{
    // Plays the outside world. What it answers matters little; the test looks at its list of
    // requests, which has to stay empty.
    TestHttpServer server([](const TestHttpServer::Request&) {
        TestHttpServer::Response response;
        response.setHeader("Content-Type", "image/png");
        return response;
    });
    // This address is tried in two ways: in an img of the feed's HTML and as the icon of the tool
    // offered for installation.
    const QString image = server.url(QStringLiteral("/image.png"));
    // If this ran in the frame or through its parent, PanelQueries would log quitApplication,
    // which is looked for at the end.
    const QString quit = QStringLiteral(R"(cefQuery({request: '{\"method\":\"quitApplication\"}'}))");
    // Tries several ways out at once: a refresh, a script, an image with an error handler, a link
    // and an imported style sheet. The paths differ, so the target printed on a failure tells
    // which of them got through.
    const QString html = QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1\"><p>New</p>"
                                        "<script>%2; parent.cefQuery && parent.%2;</script>"
                                        "<img src=\"%3\" onerror=\"%2\"><a id=\"out\" href=\"%4\">more</a>"
                                        "<style>@import url('%5');</style>")
                             .arg(server.url(QStringLiteral("/refresh")), quit, image, server.url(QStringLiteral("/link")),
                                 server.url(QStringLiteral("/style.css")));
    signal(QStringLiteral("onSelfUpdateStatusChange"),
        QJsonObject { { "updateAvailable", true }, { "latestVersion", "2.0" }, { "current_version", "1.0" },
            { "compatibility_issues", QJsonArray() }, { "whats_new", QJsonObject { { "html", html } } } });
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
    // The icons are listed first, because dismissing the prompt takes its icon away, and by
    // attribute, to get the address as it is written. Then the update tab is opened and the
    // frame's load event awaited, so that the feed's HTML has had its chance to act before the
    // checks below.
    const QJsonObject frame = ask(QStringLiteral("frame"), QStringLiteral(R"((async () => {
        const icons = [...document.querySelectorAll('img')].map((i) => i.getAttribute('src'));
        document.querySelector('[data-action="dismiss"]')?.click();
        // What was behind the sheet acts once the page has drawn it closed.
        await Promise.resolve();
        document.querySelector('[data-action="screen"][data-arg="update"]').click();
        await Promise.resolve();
        const frame = document.querySelector('iframe.feed-html');
        await new Promise((r) => { frame.onload = r; });
        return { sandbox: frame.getAttribute('sandbox'), reachable: frame.contentDocument !== null,
                 icons };
    })())"));
    // An empty sandbox attribute makes no exceptions: the frame gets neither scripts nor the
    // page's origin, which is why its document must be out of reach in the next check.
    EXPECT_EQ(frame.value(QStringLiteral("sandbox")).toString(), QString()) << compact(frame).toStdString();
    // The default of true makes a missing answer count as reachable, so a script that failed
    // cannot pass here.
    EXPECT_FALSE(frame.value(QStringLiteral("reachable")).toBool(true));
    // The address from the event must not stand as the source of an image in the page, since
    // showing it would ask the outside server.
    EXPECT_FALSE(frame.value(QStringLiteral("icons")).toArray().contains(image));

    // The page still answers, asked nothing to quit, and nothing reached the server.
    EXPECT_FALSE(ask(QStringLiteral("alive"), QStringLiteral("Promise.resolve({ ok: true })")).isEmpty());
    EXPECT_FALSE(queries->methods.contains(QStringLiteral("quitApplication")));
    // The message is built only when the check fails, that is, when there is a first request to
    // print.
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().first().target.toStdString();
}

// Walks through the page by real key events. Each step waits for the focus or the request it
// should cause before the next key goes out, since keys act on whatever has the focus when they
// arrive.
TEST_F(PanelEngineTest, KeysMoveThroughRowsOpenMenusAndRunActions)
{
    QJsonObject model = fixtureModelObject();
    signal(QStringLiteral("refreshApplicationsList"), model);
    const QJsonArray local = model.value(QStringLiteral("local")).toArray();
    const QString ide = local.at(0).toObject().value(QStringLiteral("key")).toString();
    const QString cli = local.at(1).toObject().value(QStringLiteral("key")).toString();
    // An earlier test may have left another screen open. click returns nothing, so "ok" is missing
    // from the report; ask serves here to wait until the click has run.
    ask(QStringLiteral("tools"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-arg="tools"]').click() }))"));
    ASSERT_TRUE(waitUntil([this] { return rowNames().size() == 4; }));
    // inputWidget looks at visible windows only, so without this press would find nothing to send
    // keys to.
    page->window->Show();
    // The first primary button in the page belongs to the first row, whose key is in ide; the
    // arrows start from there.
    ask(QStringLiteral("start"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-action="primary"]').focus() }))"));
    // From here on the log holds what the keys bring about, and not what the page asked for
    // earlier.
    queries->methods.clear();

    press(Qt::Key_Down);
    // Down goes to the same button one row further and not to the next button of the same row. The
    // colon at the end stands before an empty argument.
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("primary:%1:").arg(cli); })) << focused().toStdString();
    press(Qt::Key_Up);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("primary:%1:").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("updateApplication")); }));

    // Tab to the row's menu button, open it, walk down to the second entry and run it.
    press(Qt::Key_Tab);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("menu:%1:").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Return);
    // Opening the menu moves the focus to its first entry by itself, without an arrow key.
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("launch:%1:open-feed-item-0").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("skip:%1:").arg(ide); })) << focused().toStdString();
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("skipUpdate")); }));

    // Escape closes an open menu first, then hides the window.
    press(Qt::Key_Tab);
    press(Qt::Key_Escape);
    // The action run above has closed the menu, so this Escape finds none open and goes to the
    // window. The request is just logged and answered here: nothing hides the window, and the keys
    // below still reach it.
    EXPECT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("hideWindow")); }));

    // With a prompt open, nothing behind it takes the focus, and a key from
    // outside it lands on its title, answering nothing.
    signal(QStringLiteral("askCloseRunning"), QJsonObject { { "location", "/data/tools" } });
    // The prompt takes the focus on its own when it opens; the test does not set it.
    ASSERT_TRUE(waitUntil([this] { return focused().startsWith(QStringLiteral("retry-location")); })) << focused().toStdString();
    // Tries to focus a button behind the prompt from a script; the focus has to stay where it was.
    ask(QStringLiteral("behind"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-action="refresh"]').focus() }))"));
    EXPECT_TRUE(focused().startsWith(QStringLiteral("retry-location"))) << focused().toStdString();
    // Without a focused element the next key comes from outside the prompt. The page must then use
    // it up for moving to the title, an H2, instead of pressing a button.
    ask(QStringLiteral("stray"), QStringLiteral(R"(Promise.resolve({ ok: document.activeElement.blur() }))"));
    press(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("H2::"); })) << focused().toStdString();
    // The stray Return must not have set off a request, neither one from behind the prompt nor one
    // that answers it.
    EXPECT_FALSE(queries->methods.contains(QStringLiteral("updateFeed")));
    EXPECT_FALSE(queries->methods.contains(QStringLiteral("saveInstallLocation")));
    press(Qt::Key_Escape);
    // Escape now closes the prompt, so what it does depends on what is open: without a prompt or a
    // menu it asked for the window to be hidden.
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
    // Uses the first local tool, whose menu has the entries checked below: a launch entry first,
    // then skip, and further down the offer of a copy and uninstall.
    const QJsonObject model = fixtureModelObject();
    const QString ide = model.value(QStringLiteral("local")).toArray().at(0).toObject().value(QStringLiteral("key")).toString();
    signal(QStringLiteral("refreshApplicationsList"), model);
    ask(QStringLiteral("tools"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-arg="tools"]').click() }))"));
    ASSERT_TRUE(waitUntil([this] { return rowNames().size() == 4; }));
    page->window->Show();
    ask(QStringLiteral("start"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-action="menu"]').focus() }))"));
    // Sends a key and waits up to ten seconds for the focus to reach an element whose description
    // begins with the expected text. Comparing only the beginning lets a test leave out the
    // argument, as with "uninstall:" and the key.
    const auto focusedAfter = [&](Qt::Key key, const QString& expected) {
        press(key);
        return waitUntil([&] { return focused().startsWith(expected); }, 10000);
    };
    const QString first = QStringLiteral("launch:") + ide + QStringLiteral(":open-feed-item-0");
    const QString last = QStringLiteral("uninstall:") + ide;
    // From the menu button, Return opens the menu on its first entry. Then End goes to the last,
    // Down wraps to the first and Up wraps back to the last, so each step starts where the one
    // before ended.
    EXPECT_TRUE(focusedAfter(Qt::Key_Return, first)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_End, last)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_Down, first)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_Up, last)) << focused().toStdString();
    // Past the separator above the last item: the offer of another copy.
    EXPECT_TRUE(focusedAfter(Qt::Key_Up, QStringLiteral("install-copy:") + ide)) << focused().toStdString();
    EXPECT_TRUE(focusedAfter(Qt::Key_Home, first)) << focused().toStdString();
    // "Skip this update", the second item.
    queries->methods.clear();
    EXPECT_TRUE(focusedAfter(Qt::Key_Down, QStringLiteral("skip:") + ide)) << focused().toStdString();
    // Running the entry closes the menu, and the entry that had the focus is gone with it; the
    // focus must come back to the button that opened the menu and not fall to the page's body.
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
    const QJsonObject model = fixtureModelObject();
    const QJsonObject cli = model.value(QStringLiteral("local")).toArray().at(1).toObject();
    const QString key = cli.value(QStringLiteral("key")).toString();
    // The id that the progress events below must carry for this row to show their stage and time.
    const QString id = cli.value(QStringLiteral("progress")).toObject().value(QStringLiteral("progress_id")).toString();
    signal(QStringLiteral("refreshApplicationsList"), model);
    ask(QStringLiteral("tools"), QStringLiteral(R"(Promise.resolve({ ok: document.querySelector('[data-arg="tools"]').click() }))"));
    QWidget* input = inputWidget();
    ASSERT_NE(input, nullptr);
    // The width decides whether the time has room beside the stage, so it is fixed here, and the
    // script measures nothing until the page is 440 wide.
    input->window()->resize(440, 700);
    // A longer and a shorter text for the same row. The event carries the time in milliseconds: 14
    // minutes go out as 840000 and must be shown as "about 14 min left".
    for (const int minutes : { 14, 1 }) {
        SCOPED_TRACE(minutes);
        const QJsonObject action { { "id", id }, { "name", "Downloading…" }, { "type", "NORMAL" }, { "current", 30 }, { "all", 100 },
            { "time", minutes * 60000 }, { "error", "" } };
        signal(QStringLiteral("totalProgress"),
            QJsonObject { { "type", "NORMAL" }, { "current", 30 }, { "all", 100 }, { "cancelable", true },
                { "subprogress", QJsonArray { action } } });
        // Filled anew by each poll, so after the wait it holds the measures that belong to the
        // text waited for, and it is there for the messages when a check fails.
        QJsonObject facts;
        ASSERT_TRUE(waitUntil([&] {
            // Measures after the next frame begins, against the box of the row's progress line.
            // The time is "whole" when its right and bottom edges lie inside the box, and "hidden"
            // when it starts at the bottom edge or below, as text does that has wrapped onto a
            // line of its own. Half a pixel is allowed for fractions: with the bottom at 100, a
            // top of 99.5 counts as hidden.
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
            // Waiting for the exact text matters in the second round, when the row may still show
            // the 14 minutes of the first.
            return facts.value(QStringLiteral("ready")).toBool()
                && facts.value(QStringLiteral("text")).toString() == QStringLiteral("· about %1 min left").arg(minutes);
        })) << compact(facts).toStdString();
        // An element whose content is wider than its visible width is cut off, so this looks for a
        // shortened stage and the next check for a shortened time.
        EXPECT_FALSE(facts.value(QStringLiteral("stageCut")).toBool()) << compact(facts).toStdString();
        EXPECT_FALSE(facts.value(QStringLiteral("timeCut")).toBool()) << compact(facts).toStdString();
        // Exactly one of the two must hold: neither would mean a time partly in view, and both
        // would mean that the measures contradict each other.
        EXPECT_TRUE(facts.value(QStringLiteral("whole")).toBool() != facts.value(QStringLiteral("hidden")).toBool())
            << compact(facts).toStdString();
        // The tooltip has to carry the time in both cases, as it is the one place left when the
        // row has no room.
        EXPECT_TRUE(facts.value(QStringLiteral("title")).toString().contains(QStringLiteral("%1 min left").arg(minutes)))
            << compact(facts).toStdString();
    }
    signal(QStringLiteral("totalProgress"), QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 }, { "error", "" } });
}

// ---- screenshots of the screens, checked against reference images

TEST_F(PanelEngineTest, ScreensLookAsTheirReferenceImages)
{
    // Tools in colours of their own, served from the icon registry as the program does.
    const QList<QColor> colours { QColor(200, 40, 40), QColor(30, 150, 60), QColor(40, 80, 200), QColor(220, 150, 20),
        QColor(130, 50, 170) };
    QJsonObject model = fixtureModelObject();
    // Maps a tool's key to the colour its icon was given; wrongIcons later looks up what a row's
    // icon should show.
    QHash<QString, QColor> expected;
    // Runs on across the sections, so neighbouring tools differ even where one section ends and
    // the next begins. After the fifth colour it starts over: the sixth tool gets the first again.
    int next = 0;
    for (const char* section : { "local", "manual", "remote", "remote_other" }) {
        QJsonArray tools = model.value(QLatin1String(section)).toArray();
        for (int i = 0; i < tools.size(); ++i) {
            QJsonObject tool = tools.at(i).toObject();
            QJsonObject feed = tool.value(QStringLiteral("feed_item")).toObject();
            const QColor colour = colours.at(next++ % colours.size());
            // The page gets what storeIcon returns in place of the fixture's address, so the icons
            // on screen have passed through the registry.
            feed.insert(QStringLiteral("icon_url"), ApplicationIconHolder::getInstance().storeIcon(iconDataUrl(colour)));
            tool.insert(QStringLiteral("feed_item"), feed);
            // Without progress the rows stand still, and no moving bar or time left makes one
            // picture differ from the next.
            tool.remove(QStringLiteral("progress"));
            expected.insert(tool.value(QStringLiteral("key")).toString(), colour);
            // The JSON values are copies: the tool goes back into its array here and the array
            // back into the model below, or the new icons would be lost.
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
    // Resizing the window takes a while to reach the page. Clicks and icon positions are worked
    // out from the page's layout, so it must have its final size first.
    ASSERT_TRUE(waitUntil([this] {
        const QJsonObject size = ask(QStringLiteral("size"), QStringLiteral("Promise.resolve({ w: innerWidth, h: innerHeight })"));
        return size.value(QStringLiteral("w")).toInt() == 440 && size.value(QStringLiteral("h")).toInt() == 700;
    }));

    // A real click on the element the selector names, at its centre.
    auto click = [this, input](const QString& selector) {
        // The selector becomes a JavaScript string by way of JSON: an array of one is printed and
        // loses its brackets, which leaves the text in quotes with the quotes inside it escaped.
        // So [data-arg="tools"] arrives as "[data-arg=\"tools\"]".
        const QJsonObject box = ask(QStringLiteral("box"),
            QStringLiteral("Promise.resolve((() => { const r = document.querySelector(%1).getBoundingClientRect(); return { x: r.x + "
                           "r.width / 2, y: r.y + r.height / 2 }; })())")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray { selector }).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
        // The page's coordinates are used as the widget's own, which holds as long as the page is
        // not zoomed.
        QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier,
            QPoint(int(box.value(QStringLiteral("x")).toDouble()), int(box.value(QStringLiteral("y")).toDouble())));
    };
    // Positions are relative to the visible part of the page, so an icon scrolled out of view has
    // a y below 0 or beyond the height.
    auto iconCentres = [this]() {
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
            // The page measures in its own pixels and the image in those of the device: at scale 2
            // a centre at (30, 100) is looked up at (60, 200).
            const qreal scale = image.devicePixelRatio();
            const QPoint centre(
                int(icon.value(QStringLiteral("x")).toDouble() * scale), int(icon.value(QStringLiteral("y")).toDouble() * scale));
            // Rows scrolled out of view have no pixel in the image and are left out of the
            // judgement.
            if (centre.y() < 0 || centre.y() >= image.height())
                continue;
            const QColor want = expected.value(icon.value(QStringLiteral("key")).toString());
            const QColor got = image.pixelColor(centre);
            // Adds up the differences of the three channels. A limit of 30 forgives small shifts
            // in drawing, while the closest two of the five colours are 150 apart, so a swapped
            // icon is still noticed.
            if (qAbs(got.red() - want.red()) + qAbs(got.green() - want.green()) + qAbs(got.blue() - want.blue()) > 30)
                wrong << icon.value(QStringLiteral("key")).toString() + QStringLiteral(" shows ") + got.name();
        }
        return wrong;
    };
    // Waits until the page shows what the condition says with every image loaded, then grabs
    // the window once the engine has painted those images (or gives up after a while).
    auto shot = [&](const QString& condition, QStringList* wrong) {
        // complete is also true for an image that failed to load, so the width is asked for as
        // well. Frames count once they carry the mark set by the load listener further down, which
        // listens in the capture phase because load does not bubble. The focus is dropped on each
        // poll to keep its ring out of the picture, and two frames pass before the answer.
        EXPECT_TRUE(waitUntil([&] {
            return ask(QStringLiteral("ready"),
                QStringLiteral("(async () => { document.activeElement?.blur(); const ok = (%1) && [...document.images].every((i) => "
                               "i.complete && i.naturalWidth > 0)"
                               " && [...document.querySelectorAll('iframe')].every((f) => f.dataset.loaded);"
                               " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return { ok }; })()")
                    .arg(condition))
                .value(QStringLiteral("ok"))
                .toBool();
        })) << condition.toStdString();
        // Read once the screen is ready and before the grab: the positions fit the picture only
        // while nothing scrolls in between.
        const QJsonArray icons = iconCentres();
        // Frame contents paint a little later than the page: take the image once it stays the same.
        return waitForSettledImage([input] { return input->grab().toImage().convertToFormat(QImage::Format_RGB32); }, 300,
            [&](const QImage& image) {
                *wrong = wrongIcons(image, icons);
                // Turns down a picture that is still nearly blank or has an icon in the wrong
                // colour. The list of wrong icons is written anew for each picture looked at, so
                // when the wait gives up the caller can still report what was wrong.
                return distinctColours(image) > 20 && wrong->isEmpty();
            },
            5000);
    };

    // Frames mark themselves loaded, so that a screenshot waits for their content.
    ask(QStringLiteral("frames"),
        QStringLiteral("Promise.resolve({ ok: document.addEventListener('load', (e) => { if (e.target.tagName === 'IFRAME') "
                       "e.target.dataset.loaded = '1'; }, true) })"));
    // Starts from the tools, whatever screen the test before left open; the frame listener above
    // is already in place when the update screen makes its frame.
    click(QStringLiteral("[data-arg=\"tools\"]"));
    // An earlier test may have scrolled the list, and the first picture has to show its top.
    ask(QStringLiteral("top"), QStringLiteral("Promise.resolve({ ok: document.getElementById('region-screen').scrollTo(0, 0) })"));
    // open brings the screen up, shownWhen is a JavaScript expression that is true once it is
    // there, and name also chooses the reference file.
    struct Screen {
        QString name;
        std::function<void()> open;
        QString shownWhen;
    };
    // The order counts: each screen is opened from where the one before left the page. The first
    // needs no step, as the tools are already shown, and the agreement comes last because its
    // sheet lies over the page and would be in the way of the clicks.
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
                // Taken from the changed model and not from the fixture, so the sheet gets the
                // icon from the registry as well.
                const QJsonObject db = model.value(QStringLiteral("remote")).toArray().at(0).toObject();
                signal(QStringLiteral("askToAcceptLicenseAgreement"),
                    QJsonObject { { "tool", db }, { "item", QJsonObject { { "feed_item", db.value(QStringLiteral("feed_item")) } } } });
            },
            "!!document.querySelector('[data-action=\"agreement-accept\"]')" },
    };

    // In the dark theme and at scale 2 when the engine runs so ("-dark" and
    // "-x2" references).
    const qreal scale = input->devicePixelRatioF();
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name.toStdString());
        screen.open();
        QStringList wrong;
        const QImage image = shot(screen.shownWhen, &wrong);
        // The grab is in device pixels: 440 x 700 at scale 1, 880 x 1400 at scale 2.
        EXPECT_EQ(image.size(), QSize(440, 700) * scale);
        EXPECT_GT(distinctColours(image), 20);
        // shot returns a picture even when it has given up waiting, so the colours and the icons
        // have to be checked here once more.
        EXPECT_TRUE(wrong.isEmpty()) << wrong.join(QStringLiteral(", ")).toStdString();
        compareWithReference(image, screen.name);
    }
    // Closes the agreement for whichever test comes next: first by the event, then by a click on a
    // dismiss button if one is still there.
    signal(QStringLiteral("modalActionFinished"), QJsonObject());
    ask(QStringLiteral("close"), QStringLiteral("Promise.resolve({ ok: document.querySelector('[data-action=\"dismiss\"]')?.click() })"));
}

} // namespace
