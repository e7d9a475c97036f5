/*
 * Sends page queries to HandlerNativeWindow and checks the answer, the log and the side effects of
 * each. A request enters through OnQuery as text, is tried as the bare word "apiReady" or as a
 * JSON object naming a method, and is answered through the callback or refused. ApiFixture ties
 * the handler to a fake browser and a page API object, and query sends one request and collects
 * what came back. Held signals and the folder chooser get tests of their own, because their effect
 * goes beyond an immediate answer.
 */
#include "HandlerNativeWindow.h"
#include "ApiCallback.h"
#include "BrowserDoubles.h"
#include "desktop/OSIntegrationManagerLinux.h"
#include "page/SelfApi.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// A page API object with only the desktop integration behind it: enough for
// "getFileManagerName", unknown methods and the readiness report.
struct ApiFixture {
    // Members are built in the order they are declared, and later ones take pointers to earlier
    // ones: api needs desktop, and handler needs browser, gui and api. Changing the order would
    // hand out objects that do not exist yet.
    OSIntegrationManagerLinux desktop { nullptr, QString() };
    SelfApi api { {}, {}, nullptr, &desktop, nullptr, nullptr };
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefWindowInfo windowInfo;
    CefRefPtr<HandlerGUI> gui = new HandlerGUILinux(windowInfo, true);
    CefRefPtr<HandlerNativeWindow> handler = new HandlerNativeWindow(browser.get(), gui, &api);
};

// The outcome of one query. "taken" is the return value of OnQuery, where false leaves the query
// to other handlers; each failure is a pair of error code and message.
struct Answer {
    bool taken = false;
    QStringList successes;
    QList<QPair<int, QString>> failures;
};

// The lists are copied as soon as OnQuery returns, so only answers given during the call are seen.
// A request that is answered later needs a callback kept by the test, as in the folder chooser
// test.
Answer query(ApiFixture& f, const QString& request, bool persistent = false)
{
    CefRefPtr<RecordingQueryCallback> callback = new RecordingQueryCallback();
    Answer answer;
    answer.taken
        = f.handler->OnQuery(f.browser.get(), f.browser->frame.get(), 1, CefString(request.toStdU16String()), persistent, callback.get());
    answer.successes = callback->successes;
    answer.failures = callback->failures;
    return answer;
}

} // namespace

// Building the fixture is the whole action: the handler's constructor must already have stored the
// browser in the GUI object.
TEST(HandlerNativeWindow, HandsTheBrowserToTheWindowWhenCreated)
{
    ApiFixture f;
    EXPECT_EQ(f.gui->browser.get(), f.browser.get());
}

// An object is always taken in these rows: a known method succeeds, and an unknown or absent name
// fails with code 3. Text that is no JSON object is refused without an answer. "[1,2]" parses but
// is an array, so it gets its own message. The bare word must match exactly, so a leading space or
// a capital letter sends it to the parser, and as a method name "apiReady" is unknown.
TEST(HandlerNativeWindow, AnswersEachKindOfRequestAsThePageExpects)
{
    ApiFixture f;
    const QString notFound = QStringLiteral("API method '%1' not found");
    struct Case {
        QString request;
        bool taken;
        QStringList successes;
        QList<QPair<int, QString>> failures;
        // The single critical message expected in the log; an empty string means that there must
        // be none.
        QString critical;
    };
    const Case cases[] = {
        { QStringLiteral("{\"method\":\"getFileManagerName\"}"), true, { f.desktop.getFileManagerName() }, {}, QString() },
        { QStringLiteral("{\"method\":\"noSuchMethod\",\"x\":1}"), true, {}, { { 3, notFound.arg(QStringLiteral("noSuchMethod")) } },
            QStringLiteral("\"API method call failed: API method 'noSuchMethod' not found\"") },
        { QStringLiteral("{}"), true, {}, { { 3, notFound.arg(QString()) } },
            QStringLiteral("\"API method call failed: API method '' not found\"") },
        { QStringLiteral("{\"method\":\"apiReady\"}"), true, {}, { { 3, notFound.arg(QStringLiteral("apiReady")) } },
            QStringLiteral("\"API method call failed: API method 'apiReady' not found\"") },
        { QStringLiteral("[1,2]"), false, {}, {}, QStringLiteral("Parse error for cefQuery: should be an object \"[1,2]\"") },
        { QStringLiteral("42"), false, {}, {}, QStringLiteral("Parse error for cefQuery \"42\"") },
        { QStringLiteral("\"text\""), false, {}, {}, QStringLiteral("Parse error for cefQuery \"\\\"text\\\"\"") },
        { QStringLiteral("{\"method\":"), false, {}, {}, QStringLiteral("Parse error for cefQuery \"{\\\"method\\\":\"") },
        { QString(), false, {}, {}, QStringLiteral("Parse error for cefQuery \"\"") },
        { QStringLiteral(" apiReady"), false, {}, {}, QStringLiteral("Parse error for cefQuery \" apiReady\"") },
        { QStringLiteral("ApiReady"), false, {}, {}, QStringLiteral("Parse error for cefQuery \"ApiReady\"") },
    };
    for (const Case& c : cases) {
        // A recorder for each row keeps the messages of earlier rows out of the comparison,
        // although the fixture is shared.
        MessageRecorder log;
        const Answer answer = query(f, c.request);
        EXPECT_EQ(answer.taken, c.taken) << c.request.toStdString();
        EXPECT_EQ(answer.successes, c.successes) << c.request.toStdString();
        EXPECT_EQ(answer.failures, c.failures) << c.request.toStdString();
        EXPECT_EQ(log.messages(QtCriticalMsg), c.critical.isEmpty() ? QStringList() : QStringList { c.critical })
            << c.request.toStdString();
    }
}

// Signals raised before the page is ready are held, one for each name. The second "b" replaces the
// first, so the value 1 is never delivered and three raised signals come out as two.
TEST(HandlerNativeWindow, ApiReadyReleasesHeldSignalsAndStaysUnanswered)
{
    ApiFixture f;
    QSignalSpy spy(&f.api, &SelfApi::apiSignal);
    f.api.apiSignalInternal(QStringLiteral("b"), { { QStringLiteral("n"), 1 } });
    f.api.apiSignalInternal(QStringLiteral("a"), { { QStringLiteral("n"), 2 } });
    f.api.apiSignalInternal(QStringLiteral("b"), { { QStringLiteral("n"), 3 } });
    EXPECT_EQ(spy.count(), 0);

    // The word is sent twice, first as a one-time query and then as a persistent one. Neither gets
    // a success or a failure. The count after both rounds is still 2, so asking again does not
    // repeat the signals.
    for (bool persistent : { false, true }) {
        const Answer answer = query(f, QStringLiteral("apiReady"), persistent);
        EXPECT_TRUE(answer.taken);
        EXPECT_TRUE(answer.successes.isEmpty());
        EXPECT_TRUE(answer.failures.isEmpty());
    }
    ASSERT_EQ(spy.count(), 2);
    // "a" comes out first although "b" was raised before it, so receivers cannot rely on the order
    // of raising.
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("b"));
    EXPECT_EQ(spy.at(1).at(1).toJsonObject(), (QJsonObject { { QStringLiteral("n"), 3 } }));
}

// The query stays open while the dialog is shown and is answered when it is dismissed. With
// several paths chosen only the first is returned. With none, as after a cancel, the page gets a
// success with empty text, not a failure. A missing caption or directory reaches the dialog as an
// empty string.
TEST(HandlerNativeWindow, TheFolderChooserAnswersWithThePathOrTheEmptyText)
{
    ApiFixture f;
    struct Case {
        QString request;
        QString title;
        QString directory;
        std::vector<CefString> chosen;
        QString answer;
    };
    const Case cases[] = {
        { QStringLiteral("{\"method\":\"selectDirectoryDialog\",\"caption\":\"Install to\",\"directory\":\"/opt/t\u00e9\"}"),
            QStringLiteral("Install to"), QStringLiteral("/opt/t\u00e9"), { CefString("/home/u/tools"), CefString("/x") },
            QStringLiteral("/home/u/tools") },
        { QStringLiteral("{\"method\":\"selectDirectoryDialog\"}"), QString(), QString(), {}, QString() },
    };
    for (const Case& c : cases) {
        CefRefPtr<RecordingQueryCallback> callback = new RecordingQueryCallback();
        ASSERT_TRUE(
            f.handler->OnQuery(f.browser.get(), f.browser->frame.get(), 1, CefString(c.request.toStdU16String()), false, callback.get()));
        ASSERT_FALSE(f.browser->host->dialogs.isEmpty());
        // Taking the request out of the list leaves it empty for the next row, so the check above
        // cannot be met by an old dialog.
        const FileDialogRequest dialog = f.browser->host->dialogs.takeLast();
        EXPECT_EQ(dialog.mode, FILE_DIALOG_OPEN_FOLDER);
        EXPECT_EQ(dialog.title, c.title);
        EXPECT_EQ(dialog.defaultPath, c.directory);
        EXPECT_EQ(dialog.acceptFilters, 0u);
        EXPECT_EQ(dialog.selectedFilter, 0);
        // Nothing is answered until the dialog is dismissed.
        EXPECT_TRUE(callback->successes.isEmpty());
        // Plays the browser's part by reporting the user's choice, which is the moment the held
        // callback may be answered.
        dialog.callback->OnFileDialogDismissed(0, c.chosen);
        EXPECT_EQ(callback->successes, QStringList { c.answer });
        EXPECT_TRUE(callback->failures.isEmpty());
    }
}
