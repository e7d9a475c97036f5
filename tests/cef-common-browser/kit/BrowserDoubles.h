/*
 * Declares doubles that keep what the code under test passes to them in public lists and counters,
 * and that return fixed values elsewhere. FakeBrowser ties a FakeHost and a FakeFrame together, so
 * handlers that go from the browser to its host or frame end up at objects the test can read. The
 * dialog handler and its delegate are the exception: they work inside a real page window and give
 * the engine real answers. All of them are reference counted and belong in a CefRefPtr.
 */
#pragma once

#include "include/cef_browser.h"
#include "include/cef_callback.h"
#include "include/cef_client.h"
#include "include/cef_dialog_handler.h"
#include "include/cef_request_context.h"
#include "include/wrapper/cef_message_router.h"

#include "HandlerGUILinux.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// Recording stand-ins of the browser, its host and frame, the router and the
// callbacks, for handler tests that need no engine.

class FakeFrame : public CefFrame {
public:
    bool IsValid() override { return true; }
    bool IsMain() override { return true; }
    bool IsFocused() override { return true; }
    CefString GetName() override { return CefString(); }
    int64 GetIdentifier() override { return 1; }
    CefString GetURL() override { return url; }
    // Null, so code that starts from a frame cannot get to the browser from here; the browser has
    // to be passed along with it.
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void LoadURL(const CefString& target) override { loads << QString::fromStdString(target.ToString()); }
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
    void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

    // Starts as the page's own address; a test sets another one to play a frame that is elsewhere.
    CefString url { "qrc://ui/" };
    QStringList loads;
    QStringList scripts;
    // The target process of each message, at the same index as the message below.
    QList<CefProcessId> targets;
    QList<CefRefPtr<CefProcessMessage>> messages;

private:
    // Supplies the reference count; the object deletes itself when the last CefRefPtr lets go.
    IMPLEMENT_REFCOUNTING(FakeFrame);
};

// One file dialog as it was asked for. Both FakeHost and RecordingDialogHandler fill it, the first
// for dialogs the program opens and the second for those the engine hands over.
struct FileDialogRequest {
    FileDialogMode mode;
    QString title;
    QString defaultPath;
    // Only the number of filters is kept, not their text.
    size_t acceptFilters;
    int selectedFilter;
    // Set by FakeHost, which does not run it: the test calls it to play the user's choice. It is
    // null in requests from RecordingDialogHandler.
    CefRefPtr<CefRunFileDialogCallback> callback;
};

// Holds a reference to the client, so it stays alive for as long as the record does.
struct DevToolsRequest {
    CefWindowInfo windowInfo;
    CefRefPtr<CefClient> client;
    CefPoint inspectAt;
};

class FakeHost : public CefBrowserHost {
public:
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    // Records whether the close was forced and does nothing more; no life span callback follows by
    // itself.
    void CloseBrowser(bool force_close) override { closes << force_close; }
    bool TryCloseBrowser() override { return false; }
    void SetFocus(bool) override { }
    CefWindowHandle GetWindowHandle() override { return 0; }
    CefWindowHandle GetOpenerWindowHandle() override { return 0; }
    bool HasView() override { return true; }
    CefRefPtr<CefClient> GetClient() override { return nullptr; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
    // Takes every level it is given.
    double GetZoomLevel() override { return zoomLevel; }
    void SetZoomLevel(double level) override { zoomLevel = level; }
    void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
        const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback) override;
    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings&, const CefPoint& at) override
    {
        devTools << DevToolsRequest { windowInfo, client, at };
    }
    void CloseDevTools() override { }
    bool HasDevTools() override { return false; }

    // Starts at level 0, which is the unscaled page, and then holds the last level set.
    double zoomLevel = 0;
    QList<bool> closes;
    QList<FileDialogRequest> dialogs;
    QList<DevToolsRequest> devTools;

private:
    IMPLEMENT_REFCOUNTING(FakeHost);
};

// The host and the frame are made with the browser and stay the same, so a test can read their
// lists through the public members after the handlers have used them.
class FakeBrowser : public CefBrowser {
public:
    FakeBrowser();
    CefRefPtr<CefBrowserHost> GetHost() override { return host.get(); }
    bool IsValid() override { return true; }
    bool CanGoBack() override { return false; }
    void GoBack() override { }
    bool CanGoForward() override { return false; }
    void GoForward() override { }
    bool IsLoading() override { return false; }
    void Reload() override { ++reloads; }
    // Counted together with Reload, so the counter does not tell which of the two was called.
    void ReloadIgnoreCache() override { ++reloads; }
    void StopLoad() override { }
    int GetIdentifier() override { return 7; }
    // Compares the object itself and not the identifier, which is 7 for every fake; two fakes are
    // therefore different browsers.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return true; }
    CefRefPtr<CefFrame> GetMainFrame() override { return frame.get(); }
    CefRefPtr<CefFrame> GetFocusedFrame() override { return frame.get(); }
    size_t GetFrameCount() override { return 1; }

    CefRefPtr<FakeHost> host;
    CefRefPtr<FakeFrame> frame;
    int reloads = 0;

private:
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// Records what the handlers tell the router; queries are offered by the tests.
class RecordingRouter : public CefMessageRouterBrowserSide {
public:
    bool AddHandler(Handler* handler, bool first) override;
    bool RemoveHandler(Handler* handler) override;
    // Leaves no event, unlike the calls below that tests can follow in the list.
    void CancelPending(CefRefPtr<CefBrowser>, Handler*) override { }
    int GetPendingCount(CefRefPtr<CefBrowser>, Handler*) override { return 0; }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override { events << QStringLiteral("beforeClose"); }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser>) override { events << QStringLiteral("terminated"); }
    void OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override { events << QStringLiteral("beforeBrowse"); }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefProcessMessage> message) override;

    // Plain pointers in asking order. The router does not own its handlers, so a test must keep
    // them alive while it uses this list.
    QList<Handler*> handlers;
    // Calls of different kinds share one list, so their order relative to each other can be
    // checked.
    QStringList events;
    // Messages of this name are taken; every other one is declined.
    QString ownMessage = QStringLiteral("cefQueryMsg");
    // Holds the declined names as well as the taken ones.
    QStringList messages;

private:
    IMPLEMENT_REFCOUNTING(RecordingRouter);
};

// The answers one query got.
class RecordingQueryCallback : public CefMessageRouterBrowserSide::Callback {
public:
    void Success(const CefString& response) override { successes << QString::fromStdU16String(response.ToString16()); }
    void Failure(int error_code, const CefString& error_message) override
    {
        failures << qMakePair(error_code, QString::fromStdU16String(error_message.ToString16()));
    }

    // Lists and not single values, so a query that is answered twice, or not at all, shows in
    // their sizes.
    QStringList successes;
    QList<QPair<int, QString>> failures;

private:
    IMPLEMENT_REFCOUNTING(RecordingQueryCallback);
};

// Counts how often a held request was let go on or cancelled, so that a test can tell one decision
// from none or several.
class RecordingResourceCallback : public CefCallback {
public:
    void Continue() override { ++continues; }
    void Cancel() override { ++cancels; }

    int continues = 0;
    int cancels = 0;

private:
    IMPLEMENT_REFCOUNTING(RecordingResourceCallback);
};

// Answers every file dialog the way a user would: with the path, or cancelled
// when it is empty.
class RecordingDialogHandler : public CefDialogHandler {
public:
    bool OnFileDialog(CefRefPtr<CefBrowser> browser, FileDialogMode mode, const CefString& title, const CefString& default_file_path,
        const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefFileDialogCallback> callback) override;

    // Read at the moment a dialog is asked for, so it has to be set beforehand; it stays in force
    // until it is changed.
    QString answer;
    QList<FileDialogRequest> requests;

private:
    IMPLEMENT_REFCOUNTING(RecordingDialogHandler);
};

// The page window's delegate with the dialog handler a test gives it.
class DialogRecordingGUI : public HandlerGUILinux {
public:
    DialogRecordingGUI();
    CefRefPtr<CefDialogHandler> GetDialogHandler() override { return dialogHandler; }

    // Null until a test sets it, and the engine is then told that there is no dialog handler.
    CefRefPtr<CefDialogHandler> dialogHandler;
};
