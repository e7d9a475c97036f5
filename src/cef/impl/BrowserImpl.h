/*
 * Joins one page of the web engine to the CEF browser and host interfaces. The application calls
 * in through the overrides, while engine events arrive through the on... methods and become calls
 * on the client's handlers. The object also plays the renderer side for the page: a context id
 * ties the current script context to its query router and to the answers sent back, so that
 * traffic for an earlier document can be told apart and dropped. Messages between the two sides
 * are queued to the page's thread, so the closed flag has to be tested again when they arrive.
 */
#pragma once

#include "impl/FrameImpl.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "include/cef_v8.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include <functional>
#include <vector>

class QKeyEvent;
class QWebChannel;
class QWebEngineView;
class QWidget;

namespace cefimpl {

class BridgeObject;

class MessageRouterRendererSideImpl;
class PageImpl;
class ViewImpl;
class WindowImpl;

// One page browser: a page and its view inside a window of the views
// toolkit, with the browser and host interfaces over them. The context keeps
// it alive from creation until it has closed.
class BrowserImpl : public CefBrowser, public CefBrowserHost {
public:
    BrowserImpl(CefRefPtr<CefClient> client, const QString& startUrl, const CefBrowserSettings& settings,
        CefRefPtr<CefDictionaryValue> extraInfo, WindowImpl* window, QWidget* container);
    ~BrowserImpl() override;

    // Engine side set up: OnAfterCreated, then the start URL loads.
    void start();
    // Runs the close: OnBeforeClose and the view's destruction, at once.
    void closeNow();
    bool isClosed() const { return m_closed; }
    QString startOrigin() const { return m_startOrigin; }
    CefRefPtr<CefClient> client() const { return m_client; }
    CefRefPtr<FrameImpl> frame() const { return m_frame; }
    QWebEnginePage* page() const;
    QWebEngineView* view() const;
    QString publicUrl() const;

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    bool IsValid() override { return !m_closed; }
    bool CanGoBack() override;
    void GoBack() override;
    bool CanGoForward() override;
    void GoForward() override;
    bool IsLoading() override { return m_loading; }
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return m_id; }
    // Compares identifiers, not addresses; a null argument gives false.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
    bool IsPopup() override { return false; }
    // True between onContextCreated, which sets the id, and releaseContext, which clears it. It is
    // therefore false before the first script context and again after the render process has
    // ended.
    bool HasDocument() override { return !m_contextId.isEmpty(); }
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
    // The count leaves out m_subframe, which is only an argument for OnBeforeBrowse and cannot be
    // reached through this interface.
    size_t GetFrameCount() override { return 1; }

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    bool TryCloseBrowser() override;
    void SetFocus(bool focus) override;
    CefWindowHandle GetWindowHandle() override;
    CefWindowHandle GetOpenerWindowHandle() override { return 0; }
    bool HasView() override { return true; }
    CefRefPtr<CefClient> GetClient() override { return m_client; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return CefRequestContext::GetGlobalContext(); }
    double GetZoomLevel() override;
    void SetZoomLevel(double zoomLevel) override;
    void RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
        const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback) override;
    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
        const CefPoint& inspect_element_at) override;
    void CloseDevTools() override;
    // The pointer clears itself when the widget is destroyed, so this turns false however the
    // tools window goes away.
    bool HasDevTools() override { return !m_devTools.isNull(); }

    // Engine events, from the page, its view and its window.
    bool onNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
    QWebEnginePage* onCreateWindow(QWebEnginePage::WebWindowType type);
    void onPopup(const QUrl& url, WindowOpenDisposition disposition, bool userGesture);
    void onConsoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source);
    bool onChooseFiles(
        QWebEnginePage::FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes, QStringList& chosen);
    bool onContextMenu(const QPoint& globalPos);
    bool onUnhandledKey(QKeyEvent* event);

    // The page's query bridge (renderer side).
    void onContextCreated(const QString& contextId);
    void onPageQuery(const QString& contextId, int requestId, const QString& request, bool persistent);
    void onPageCancel(const QString& contextId, int requestId);
    void deliverAnswer(const QString& contextId, int requestId, bool success, const QString& text, int code);
    // The router comes as a plain pointer, but the map holds a counted reference to it until it is
    // detached or replaced.
    void attachRendererRouter(const QString& contextId, MessageRouterRendererSideImpl* router);
    void detachRendererRouter(const QString& contextId, MessageRouterRendererSideImpl* router);

    // Process messages between the two sides of this page, delivered later.
    void postToClient(CefRefPtr<CefProcessMessage> message);
    void postToRenderer(CefRefPtr<CefProcessMessage> message);

private:
    // Runs deliver in the page's thread later, unless the browser closed by then.
    void deliverLater(const std::function<void(BrowserImpl*)>& deliver);
    void connectPage();
    void applySettings(const CefBrowserSettings& settings);
    void releaseContext();
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status);
    CefRefPtr<CefRequestHandler> requestHandler() const;

    int m_id;
    CefRefPtr<CefClient> m_client;
    QString m_startUrl;
    // The one origin this browser accepts: navigations to another origin are refused, and so are
    // queries while the page's address lies outside it.
    QString m_startOrigin;
    // Handed to OnBrowserCreated, again each time a render process has been replaced, so it must
    // be kept after the first use.
    CefRefPtr<CefDictionaryValue> m_extraInfo;
    WindowImpl* m_window;
    // The Qt objects from here to m_devTools are held weakly. Each pointer becomes null when its
    // object is destroyed, so test it before use, above all after a handler or a nested event loop
    // has run.
    QPointer<ViewImpl> m_view;
    QPointer<PageImpl> m_page;
    QPointer<QWebChannel> m_channel;
    QPointer<BridgeObject> m_bridge;
    QPointer<QWebEngineView> m_devTools;
    CefRefPtr<FrameImpl> m_frame;
    // Stands for whichever subframe is navigating when the request handler is asked.
    CefRefPtr<FrameImpl> m_subframe;
    // Set and cleared together with m_context. Queries, cancels and answers that carry another id
    // belong to an earlier document and are ignored.
    QString m_contextId;
    CefRefPtr<CefV8Context> m_context;
    // Keyed by context id, so a query finds the router that was attached for its own document.
    QMap<QString, CefRefPtr<MessageRouterRendererSideImpl>> m_rendererRouters;
    // True once the renderer callbacks were made for the current render process; its termination
    // resets it, and the next context announces the browser again.
    bool m_rendererReady = false;
    bool m_loading = false;
    bool m_closing = false;
    // Tested on entry by the event methods and again by queued deliveries, as a counted reference
    // can keep the object in use after its page is gone.
    bool m_closed = false;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

} // namespace cefimpl
