/*
 * Checks the client that CEF asks for its handlers, and the life-span and context menu handlers
 * with it. The router, window and browser are doubles that record the calls they get, so a test
 * drives a handler as the engine would and then reads the records. The life-span handler ties the
 * parts together: on creation it adds the query handler to the router and gives the browser to the
 * window, and on closing it takes the query handler off again. Shutdown is complete only when both
 * the browser and the window are gone.
 */
#include "HandlerClient.h"
#include "BrowserDoubles.h"
#include "desktop/OSIntegrationManagerLinux.h"
#include "page/SelfApi.h"

#include "MessageRecorder.h"

#include <gtest/gtest.h>

namespace {

// The client is built from the members above it, so it has to come after them. The fixture keeps
// its own references to the doubles, through which the tests read what was recorded.
struct ClientFixture {
    OSIntegrationManagerLinux desktop { nullptr, QString() };
    SelfApi api { {}, {}, nullptr, &desktop, nullptr, nullptr };
    CefRefPtr<RecordingRouter> router = new RecordingRouter();
    CefRefPtr<DialogRecordingGUI> gui = new DialogRecordingGUI();
    CefRefPtr<HandlerClient> client = new HandlerClient(router.get(), gui, &api);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
};

} // namespace

TEST(HandlerClient, KeepsItsHandlersAndAsksTheWindowForTheDialogHandler)
{
    ClientFixture f;
    EXPECT_EQ(f.client->GetLifeSpanHandler().get(), f.client->GetLifeSpanHandler().get());
    EXPECT_EQ(f.client->GetLifeSpanHandler().get(), static_cast<CefLifeSpanHandler*>(f.client->GetOurLifeSpanHandler().get()));
    EXPECT_EQ(f.client->GetLoadHandler().get(), f.client->GetLoadHandler().get());
    EXPECT_EQ(f.client->GetRequestHandler().get(), f.client->GetRequestHandler().get());
    EXPECT_EQ(f.client->GetContextMenuHandler().get(), f.client->GetContextMenuHandler().get());
    // The window's answer changes between the rounds, from none to a handler, and the client's
    // must change with it: a client that remembered the first answer would fail the second round.
    for (bool present : { false, true }) {
        CefRefPtr<RecordingDialogHandler> dialogs = present ? new RecordingDialogHandler() : nullptr;
        f.gui->dialogHandler = dialogs.get();
        EXPECT_EQ(f.client->GetDialogHandler().get(), static_cast<CefDialogHandler*>(dialogs.get()));
    }
    ASSERT_TRUE(f.client->GetKeyboardHandler());
    EXPECT_EQ(f.client->GetKeyboardHandler().get(), f.client->GetKeyboardHandler().get());
    // Without a handler CEF falls back to its own behaviour for these events.
    EXPECT_FALSE(f.client->GetDisplayHandler());
    EXPECT_FALSE(f.client->GetJSDialogHandler());
}

TEST(HandlerClient, PassesEveryRendererMessageToTheRouter)
{
    ClientFixture f;
    for (const char* name : { "cefQueryMsg", "signal", "other" }) {
        const bool taken = f.client->OnProcessMessageReceived(
            f.browser.get(), f.browser->frame.get(), PID_RENDERER, CefProcessMessage::Create(CefString(name)));
        // The client returns the router's verdict: true only for the name the router calls its
        // own, although the other messages reach the router as well.
        EXPECT_EQ(taken, QLatin1String(name) == f.router->ownMessage) << name;
    }
    EXPECT_EQ(f.router->messages, (QStringList { QStringLiteral("cefQueryMsg"), QStringLiteral("signal"), QStringLiteral("other") }));
}

TEST(HandlerLifeSpan, RefusesEveryPopupWithOneLogLine)
{
    ClientFixture f;
    CefRefPtr<CefLifeSpanHandler> lifeSpan = f.client->GetLifeSpanHandler();
    // Even a request for the current tab is refused; the disposition makes no difference.
    for (WindowOpenDisposition disposition : { WOD_NEW_POPUP, WOD_NEW_FOREGROUND_TAB, WOD_NEW_WINDOW, WOD_CURRENT_TAB }) {
        // A new recorder in each round, so the comparison below demands exactly one line per
        // refused pop-up.
        MessageRecorder log;
        CefWindowInfo windowInfo;
        CefRefPtr<CefClient> client = f.client.get();
        CefBrowserSettings settings;
        CefRefPtr<CefDictionaryValue> extra;
        bool noScript = false;
        // True tells CEF to cancel the pop-up. The address contains a blank, which must appear in
        // the log as it was given.
        EXPECT_TRUE(lifeSpan->OnBeforePopup(f.browser.get(), f.browser->frame.get(), CefString("https://example.invalid/a b"), CefString(),
            disposition, true, CefPopupFeatures(), windowInfo, client, settings, extra, &noScript));
        EXPECT_EQ(log.messages(QtInfoMsg), QStringList { QStringLiteral("Denied to create a pop-up: url= https://example.invalid/a b") });
    }
}

TEST(HandlerLifeSpan, AttachesTheQueryHandlerFirstAndTakesItOffOnClose)
{
    ClientFixture f;
    CefRefPtr<HandlerLifeSpan> lifeSpan = f.client->GetOurLifeSpanHandler();
    MessageRecorder log;
    lifeSpan->OnAfterCreated(f.browser.get());
    EXPECT_EQ(f.router->events, QStringList { QStringLiteral("addFirst") });
    ASSERT_EQ(f.router->handlers.size(), 1);
    // From here on the window knows the page's browser, the one that signals are sent to.
    EXPECT_EQ(f.gui->browser.get(), f.browser.get());

    // False lets the engine carry on with its own closing of the browser.
    EXPECT_FALSE(lifeSpan->DoClose(f.browser.get()));
    EXPECT_EQ(f.browser->host->closes, QList<bool> { true });

    lifeSpan->OnBeforeClose(f.browser.get());
    // The query handler goes before the router hears of the close; the list fixes that order.
    EXPECT_EQ(f.router->events, (QStringList { QStringLiteral("addFirst"), QStringLiteral("remove"), QStringLiteral("beforeClose") }));
    EXPECT_TRUE(f.router->handlers.isEmpty());
    // One recorder spans the three calls, so this also checks that creating and closing are each
    // logged once and that DoClose adds no info line.
    EXPECT_EQ(
        log.messages(QtInfoMsg), (QStringList { QStringLiteral("On Browser created: id= 7"), QStringLiteral("On Before Close id= 7") }));
    EXPECT_EQ(log.messages(QtDebugMsg), QStringList { QStringLiteral("Quitting application") });

    // A close without a query handler only tells the router.
    f.router->events.clear();
    // The first close has already removed the query handler, so a second one must not try to
    // remove it again.
    lifeSpan->OnBeforeClose(f.browser.get());
    EXPECT_EQ(f.router->events, QStringList { QStringLiteral("beforeClose") });
}

// Goes through the four combinations. Closing the browser while the window still stands, or the
// reverse, is not yet a shutdown.
TEST(HandlerLifeSpan, IsShutDownOnlyWhenTheBrowserClosedAndTheWindowIsGone)
{
    for (bool browserClosed : { false, true })
        for (bool windowGone : { false, true }) {
            // A fresh fixture for each combination, since a browser once closed or a window once
            // gone would carry over into the next.
            ClientFixture f;
            CefRefPtr<HandlerLifeSpan> lifeSpan = f.client->GetOurLifeSpanHandler();
            lifeSpan->OnAfterCreated(f.browser.get());
            if (browserClosed)
                lifeSpan->OnBeforeClose(f.browser.get());
            if (windowGone)
                f.gui->OnWindowDestroyed(nullptr);
            EXPECT_EQ(lifeSpan->isShutdown(), browserClosed && windowGone) << browserClosed << windowGone;
        }
}

TEST(HandlerContextMenu, EmptiesTheMenuInReleaseBuildsAndAddsReloadInSnapshots)
{
    for (bool snapshot : { false, true }) {
        CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
        model->AddItem(MENU_ID_BACK, CefString("Back"));
        model->AddItem(MENU_ID_COPY, CefString("Copy"));
        // The build kind is passed in as an argument, so one test program covers both menus.
        HandlerContextMenu::prepareMenu(model, snapshot);
        if (!snapshot) {
            EXPECT_EQ(model->GetCount(), 0);
            continue;
        }
        // Back and Copy stay and Reload follows them at index 2. ASSERT stops the test before that
        // index is read from a shorter menu.
        ASSERT_EQ(model->GetCount(), 3);
        EXPECT_EQ(model->GetCommandIdAt(2), 123);
        EXPECT_EQ(model->GetLabelAt(2).ToString(), "Reload");
    }
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<HandlerContextMenu> menu = new HandlerContextMenu();
    // True means the command was handled, so the engine does not run its own Copy, and the page is
    // not reloaded either.
    EXPECT_TRUE(menu->OnContextMenuCommand(browser.get(), browser->frame.get(), nullptr, MENU_ID_COPY, EVENTFLAG_NONE));
    EXPECT_EQ(browser->reloads, 0);
    // 123 is the id that prepareMenu gave to Reload; the two places must agree or the menu entry
    // does nothing.
    EXPECT_TRUE(menu->OnContextMenuCommand(browser.get(), browser->frame.get(), nullptr, 123, EVENTFLAG_NONE));
    EXPECT_EQ(browser->reloads, 1);
}
