/*
 * Checks how HandlerRequest decides on navigations, new tabs, resource loads and dead renderers,
 * and what it logs on the way. Requests are real CefRequest objects, while the router and the
 * browser are doubles that note each call. The return value, the router's events and the log are
 * compared together, since a decision must show in all of them. The last test covers
 * LoggingResourceBundleHandler, which logs each lookup and declines it.
 */
#include "HandlerRequest.h"
#include "BrowserDoubles.h"
#include "LoggingResourceBundleHandler.h"
#include "ResourceHandler.h"
#include "foundation/LogText.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

namespace {

// The transition is passed as a plain number because callers join a type with flag bits, and the
// result matches no single enumerator. The default stands for an address entered explicitly.
CefRefPtr<CefRequest> requestFor(const QString& url, uint32 transition = TT_EXPLICIT)
{
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(CefString(url.toStdString()));
    request->SetTransitionType(static_cast<TransitionType>(transition));
    return request;
}

// The handler receives the router's pointer when it is built, so the router has to stay declared
// first.
struct Fixture {
    CefRefPtr<RecordingRouter> router = new RecordingRouter();
    CefRefPtr<HandlerRequest> handler = new HandlerRequest(router.get());
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
};

} // namespace

// Returning true cancels the navigation. The whole transition value counts, not only its link
// type: a link that also carries the redirect flag or the back/forward flag goes ahead without a
// gesture. Masking the flags off would wrongly cancel redirects and history moves.
TEST(HandlerRequest, CancelsOnlyLinkNavigationsWithoutAUserGesture)
{
    struct Case {
        uint32 transition;
        bool gesture;
        bool cancelled;
    };
    const Case cases[] = {
        { TT_LINK, false, true },
        { TT_LINK, true, false },
        { TT_LINK | TT_CLIENT_REDIRECT_FLAG, false, false },
        { TT_LINK | TT_FORWARD_BACK_FLAG, false, false },
        { TT_EXPLICIT, false, false },
        { TT_RELOAD, false, false },
        { TT_FORM_SUBMIT, false, false },
        { TT_AUTO_SUBFRAME, false, false },
        { TT_EXPLICIT, true, false },
    };
    for (const Case& c : cases) {
        Fixture f;
        MessageRecorder log;
        const bool cancelled = f.handler->OnBeforeBrowse(
            f.browser.get(), f.browser->frame.get(), requestFor(QStringLiteral("qrc://ui/next.html"), c.transition), c.gesture, false);
        EXPECT_EQ(cancelled, c.cancelled) << c.transition << " " << c.gesture;
        // A cancelled navigation must not reach the router, which drops the pending queries of a
        // page that is being left. Here the page stays, and its queries must still be answered.
        EXPECT_EQ(f.router->events, c.cancelled ? QStringList() : QStringList { QStringLiteral("beforeBrowse") });
        EXPECT_EQ(log.messages(QtInfoMsg),
            QStringList { c.cancelled ? QStringLiteral("Cancelling navigation to qrc://ui/next.html")
                                      : QStringLiteral("OnBeforeBrowse url= qrc://ui/next.html") });
    }
}

// True stops the browser from opening the address. Only the current tab and the singleton tab go
// ahead, and every other disposition in the table is stopped, the unknown one included.
TEST(HandlerRequest, OpensNewTabsOnlyInPlaceOfTheCurrentOne)
{
    Fixture f;
    const QPair<WindowOpenDisposition, bool> cases[] = {
        { WOD_CURRENT_TAB, false },
        { WOD_SINGLETON_TAB, false },
        { WOD_UNKNOWN, true },
        { WOD_NEW_FOREGROUND_TAB, true },
        { WOD_NEW_BACKGROUND_TAB, true },
        { WOD_NEW_POPUP, true },
        { WOD_NEW_WINDOW, true },
        { WOD_SAVE_TO_DISK, true },
        { WOD_OFF_THE_RECORD, true },
        { WOD_IGNORE_ACTION, true },
    };
    for (const auto& c : cases) {
        MessageRecorder log;
        EXPECT_EQ(f.handler->OnOpenURLFromTab(f.browser.get(), f.browser->frame.get(), CefString("qrc://ui/x"), c.first, true), c.second)
            << c.first;
        EXPECT_EQ(log.messages(QtInfoMsg), QStringList { QStringLiteral("OnOpenURLFromTab url= qrc://ui/x") });
    }
    // Checked once after all rows: a stopped address is neither passed to the router nor loaded
    // into the current frame instead.
    EXPECT_TRUE(f.router->events.isEmpty());
    EXPECT_TRUE(f.browser->frame->loads.isEmpty());
}

TEST(HandlerRequest, RoutesEveryAddressBeginningWithQrcToAResourceHandler)
{
    struct Case {
        QString url;
        bool routed;
    };
    const Case cases[] = {
        { QStringLiteral("qrc://ui/"), true },
        { QStringLiteral("qrc://icon/abc?x"), true },
        { QStringLiteral("qrcode://x/"), true },
        { QStringLiteral("QRC://ui/"), false },
        { QStringLiteral("https://example.invalid/qrc"), false },
        { QStringLiteral("data:text/plain,qrc"), false },
    };
    for (const Case& c : cases) {
        Fixture f;
        MessageRecorder log;
        // Starts as false, so the rows that are not routed prove that the handler leaves it alone.
        // For routed addresses it must turn true, which keeps the browser from trying to load them
        // by its own means.
        bool disableDefault = false;
        CefRefPtr<CefResourceRequestHandler> resourceHandler = f.handler->GetResourceRequestHandler(
            f.browser.get(), f.browser->frame.get(), requestFor(c.url), false, false, CefString(), disableDefault);
        EXPECT_EQ(resourceHandler.get() != nullptr, c.routed) << c.url.toStdString();
        EXPECT_EQ(disableDefault, c.routed);
        CefRefPtr<CefResourceHandler> resource = f.handler->GetResourceHandler(f.browser.get(), f.browser->frame.get(), requestFor(c.url));
        EXPECT_EQ(resource.get() != nullptr, c.routed) << c.url.toStdString();
        // Queries show only their names, as in every logged address.
        const QString quoted = QLatin1Char('"') + hideUrlQuery(c.url) + QLatin1Char('"');
        // A routed address is logged once by each of the two calls, in the order they were made.
        // One that is not routed leaves no message at all.
        const QStringList expected = c.routed ? QStringList { QStringLiteral("GetResourceRequestHandler url= ") + quoted,
            QStringLiteral("GetResourceHandler url= ") + quoted }
                                              : QStringList();
        EXPECT_EQ(log.messages(QtInfoMsg), expected);
    }
}

TEST(HandlerRequest, ResourceCallbacksLogAndChangeNothing)
{
    Fixture f;
    MessageRecorder log;
    CefRefPtr<CefRequest> request = requestFor(QStringLiteral("qrc://ui/index.js"));
    EXPECT_EQ(f.handler->OnBeforeResourceLoad(f.browser.get(), f.browser->frame.get(), request, nullptr), RV_CONTINUE);
    // The headers are read back after the callback to show that nothing was added to the request.
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    EXPECT_TRUE(headers.empty());
    f.handler->OnResourceLoadComplete(f.browser.get(), f.browser->frame.get(), request, CefResponse::Create(), UR_SUCCESS, 1234);
    // Set to true beforehand, so the false seen afterwards must come from the handler. It keeps
    // the mailto address from being passed to an outside program.
    bool allow = true;
    f.handler->OnProtocolExecution(f.browser.get(), f.browser->frame.get(), requestFor(QStringLiteral("mailto:a@b")), allow);
    EXPECT_FALSE(allow);
    f.handler->OnRenderViewReady(f.browser.get());
    f.handler->OnPluginCrashed(f.browser.get(), CefString("/plugins/x.so"));
    // The list must match as a whole and in call order, so it also shows that OnProtocolExecution
    // writes no message at this level.
    EXPECT_EQ(log.messages(QtInfoMsg),
        (QStringList { QStringLiteral("OnBeforeResourceLoad url= qrc://ui/index.js"),
            QStringLiteral("OnResourceLoadComplete url= qrc://ui/index.js length= \"1234\""), QStringLiteral("OnRenderViewReady"),
            QStringLiteral("OnPluginCrashed path= /plugins/x.so") }));
}

// Whatever the reason, the router is told, so that it can drop queries the dead page can no longer
// receive, and the page is reloaded. There is no limit on the number of reloads. Status 17 has no
// text of its own: it writes no critical message but still reloads.
TEST(HandlerRequest, ADeadRendererCancelsQueriesAndReloadsEveryTime)
{
    Fixture f;
    const QPair<int, QString> cases[] = {
        { TS_ABNORMAL_TERMINATION, QStringLiteral("OnRenderProcessTerminated ABNORMAL_TERMINATION") },
        { TS_PROCESS_WAS_KILLED, QStringLiteral("OnRenderProcessTerminated PROCESS_WAS_KILLED") },
        { TS_PROCESS_CRASHED, QStringLiteral("OnRenderProcessTerminated PROCESS_CRASHED") },
        { TS_PROCESS_OOM, QStringLiteral("OnRenderProcessTerminated PROCESS_OOM") },
        { 17, QString() },
    };
    int reloads = 0;
    for (const auto& c : cases) {
        MessageRecorder log;
        // The fixture lives through all rows, so the events are cleared for each one. The reload
        // count is left to grow and must rise by exactly one per row.
        f.router->events.clear();
        f.handler->OnRenderProcessTerminated(f.browser.get(), static_cast<TerminationStatus>(c.first));
        EXPECT_EQ(f.router->events, QStringList { QStringLiteral("terminated") });
        EXPECT_EQ(f.browser->reloads, ++reloads);
        EXPECT_EQ(log.messages(QtCriticalMsg), c.second.isEmpty() ? QStringList() : QStringList { c.second });
    }
}

// False tells the browser to use its own resources. The outputs start with recognisable values, a
// text, the address of a local variable and the size 99, so any write to them would show.
TEST(LoggingResourceBundleHandler, DeclinesEveryLookupAndLeavesTheOutputsAlone)
{
    MessageRecorder log;
    CefRefPtr<LoggingResourceBundleHandler> handler = new LoggingResourceBundleHandler();
    CefString text("unchanged");
    EXPECT_FALSE(handler->GetLocalizedString(12, text));
    EXPECT_EQ(text.ToString(), "unchanged");
    int marker = 0;
    void* data = &marker;
    size_t size = 99;
    EXPECT_FALSE(handler->GetDataResource(34, data, size));
    EXPECT_FALSE(handler->GetDataResourceForScale(56, SCALE_FACTOR_200P, data, size));
    EXPECT_EQ(data, &marker);
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(log.messages(QtDebugMsg),
        (QStringList {
            QStringLiteral("GetLocalizedString 12"), QStringLiteral("GetDataResource 34"), QStringLiteral("GetDataResourceForScale 56") }));
}
