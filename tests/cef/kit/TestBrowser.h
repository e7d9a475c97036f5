/*
 * Gives tests one CEF page browser that can be driven and inspected from C++. TestPage holds the
 * client, the window delegate and the window, while its static methods set up the engine around
 * the application object. CEF calls into TestClient, which hands out itself or its dialog handler
 * for the callbacks it covers, and queries of the page go to the TestQueryHandler inside it. What
 * happened is kept in public lists and counters, which a test reads after events have run.
 */
#pragma once

#include "TestRenderer.h"

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/views/cef_window.h"
#include "include/wrapper/cef_message_router.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

// Browser-side doubles of the test program: they record what the layer
// hands them and answer the way the program's handlers do.

class TestBrowserProcessHandler : public CefBrowserProcessHandler {
public:
    void OnContextInitialized() override;
    // CEF may call this from any thread. A delay_ms of zero or less asks for pump work soon, a
    // positive one after that many milliseconds.
    void OnScheduleMessagePumpWork(int64 delay_ms) override;

    bool contextInitialized = false;
    QList<int64> pumpRequests;

private:
    IMPLEMENT_REFCOUNTING(TestBrowserProcessHandler);
};

class TestBrowserApp : public CefApp {
public:
    TestBrowserApp()
        : m_handler(new TestBrowserProcessHandler())
    {
    }
    void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
    // The constructor builds the handler once, so CEF and handler() reach the same object and a
    // test sees what CEF reported.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return m_handler.get(); }
    TestBrowserProcessHandler* handler() const { return m_handler.get(); }

private:
    CefRefPtr<TestBrowserProcessHandler> m_handler;
    IMPLEMENT_REFCOUNTING(TestBrowserApp);
};

// Requests: "echo:<text>" succeeds with the text, "fail:<code>:<text>"
// fails, "decline" is not taken, "hold" stays pending, "report:<json>"
// records a report of the page.
class TestQueryHandler : public CefMessageRouterBrowserSide::Handler {
public:
    // True takes the query, and the callback may answer it now or later; false offers it to the
    // next handler of the router.
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request, bool persistent,
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;
    // The router passes the query_id that OnQuery got, so pending and cancelled queries can be
    // matched by number.
    void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id) override;

    QList<QJsonObject> reports;
    QList<int64> held;
    QList<int64> canceled;
    QStringList requests;
};

// Answers file dialogs with the folder it holds, or cancels without one.
class TestDialogHandler : public CefDialogHandler {
public:
    bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title, const CefString& default_file_path,
        const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefFileDialogCallback> callback) override;

    QString answer;
    QStringList titles;
    QList<int> modes;

private:
    IMPLEMENT_REFCOUNTING(TestDialogHandler);
};

// The CEF interfaces share one virtual base for counting, so the single IMPLEMENT_REFCOUNTING
// serves them all, and returning this from a getter adds a reference to the same client.
class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefRequestHandler,
                   public CefResourceRequestHandler,
                   public CefKeyboardHandler,
                   public CefContextMenuHandler {
public:
    TestClient();
    ~TestClient() override;

    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    // A separate object, unlike the other getters; while dialogs is null, CEF gets no handler and
    // shows its own dialog.
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return dialogs.get(); }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
        CefRefPtr<CefProcessMessage> message) override;

    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
        const CefString& target_frame_name, WindowOpenDisposition target_disposition, bool user_gesture,
        const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
        CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    // Last call for a browser: CEF expects references to it to be dropped here, and a message
    // router has to be told so that it can cancel the queries still open.
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool user_gesture,
        bool is_redirect) override;
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
        CefRefPtr<CefRequest> request, bool is_navigation, bool is_download, const CefString& request_initiator,
        bool& disable_default_handling) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request) override;

    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event) override;
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefContextMenuParams> params,
        CefRefPtr<CefMenuModel> model) override;

    CefRefPtr<CefMessageRouterBrowserSide> router;
    CefRefPtr<TestDialogHandler> dialogs;
    TestQueryHandler queries;
    CefRefPtr<CefBrowser> browser;
    QStringList events;
    QStringList popups;
    QStringList navigations;
    // Transition type and user gesture of each allowed navigation.
    QList<QPair<uint32, bool>> transitions;
    QStringList resources;
    QList<int> terminations;
    QList<CefKeyEvent> keys;
    int contextMenus = 0;

private:
    IMPLEMENT_REFCOUNTING(TestClient);
};

class TestWindowDelegate : public CefWindowDelegate {
public:
    // Only stores the view, since no window exists yet; CEF hands the window over later in
    // OnWindowCreated.
    explicit TestWindowDelegate(CefRefPtr<CefBrowserView> view)
        : m_view(view)
    {
    }
    void OnWindowCreated(CefRefPtr<CefWindow> window) override;
    void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
    // CEF asks this before a window closes, and false keeps it open.
    bool CanClose(CefRefPtr<CefWindow> window) override;

    bool allowClose = false;
    QStringList events;

private:
    CefRefPtr<CefBrowserView> m_view;
    IMPLEMENT_REFCOUNTING(TestWindowDelegate);
};

// One page browser in a window, showing "qrc://ui/" of the test resources.
class TestPage {
public:
    // In main: before and after the application object.
    static void registerRenderer(int argc, char** argv);
    static bool startEngine(const QString& dataDir);
    static TestRendererApp* renderer();
    static TestBrowserApp* browserApp();

    TestPage();
    ~TestPage();
    // Waits for the n-th report of the kind (counting from 1), or any newer.
    QJsonObject waitReport(const QString& kind, int ordinal, int timeoutMs = 90000);
    // Pairs with waitReport, whose ordinals start at 1: when this returns 2 for a kind, waitReport
    // with ordinal 3 waits for the next one.
    int reportCount(const QString& kind) const;
    void run(const QString& script);

    CefRefPtr<TestClient> client;
    CefRefPtr<TestWindowDelegate> delegate;
    CefRefPtr<CefWindow> window;
};
