/*
 * Runs one browser on top of a Qt WebEngine page and reports its events to the client's CEF
 * handlers. The constructor builds view, page and bridge, start() announces the browser and loads
 * the first URL, and closeNow() takes everything down in a fixed order. In between, engine events
 * and bridge calls arrive in the on... methods, which translate URLs and enums and then ask a
 * handler. Handlers may close the browser while they run, so m_closed is tested again after such
 * calls and in queued work. m_contextId names the one script context whose queries and answers are
 * accepted.
 */
#include "impl/BrowserImpl.h"

#include "impl/BridgeObject.h"
#include "impl/Context.h"
#include "impl/FrameImpl.h"
#include "impl/MessageRouterRendererSideImpl.h"
#include "impl/PageImpl.h"
#include "impl/PageScript.h"
#include "impl/ProcessState.h"
#include "impl/V8Impl.h"
#include "impl/ViewImpl.h"
#include "impl/WindowImpl.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineContextMenuData>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>

namespace cefimpl {

namespace {

    // Ids count up from 1 and are not given out again when a browser closes. The counter has no
    // lock, so browsers must be constructed on one thread.
    int nextBrowserId = 1;

    CefString cefText(const QString& text) { return CefString(text.toStdU16String()); }
    QString qtText(const CefString& text) { return QString::fromStdU16String(text.ToString16()); }

    // Works on a plain integer because a CEF transition is a source value with flag bits or-ed
    // onto it. Back/forward, for example, becomes TT_LINK plus TT_FORWARD_BACK_FLAG. The frame
    // matters for links, typed URLs, redirects and other loads; form submits, reloads and history
    // moves give the same value in a child frame.
    TransitionType transitionOf(QWebEnginePage::NavigationType type, bool isMainFrame)
    {
        uint32 value = TT_LINK;
        switch (type) {
        case QWebEnginePage::NavigationTypeLinkClicked:
            value = isMainFrame ? TT_LINK : TT_MANUAL_SUBFRAME;
            break;
        case QWebEnginePage::NavigationTypeTyped:
            value = isMainFrame ? TT_EXPLICIT : TT_AUTO_SUBFRAME;
            break;
        case QWebEnginePage::NavigationTypeFormSubmitted:
            value = TT_FORM_SUBMIT;
            break;
        case QWebEnginePage::NavigationTypeBackForward:
            value = TT_LINK | TT_FORWARD_BACK_FLAG;
            break;
        case QWebEnginePage::NavigationTypeReload:
            value = TT_RELOAD;
            break;
        case QWebEnginePage::NavigationTypeRedirect:
        case QWebEnginePage::NavigationTypeOther:
            value = isMainFrame ? (TT_LINK | TT_CLIENT_REDIRECT_FLAG) : TT_AUTO_SUBFRAME;
            break;
        }
        return static_cast<TransitionType>(value);
    }

    // Turns a Qt key into a Windows virtual-key code, or 0 for a key not covered here. Function
    // keys are computed by offset: Key_F5 gives 0x70 + 4 = 0x74.
    int windowsKeyCode(int key, bool keypad)
    {
        if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
            return 0x70 + (key - Qt::Key_F1);
        // Must come before the main-row test below, which would also match these digits: keypad 7
        // gives 0x67, while 7 on the main row gives 0x37.
        if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
            return 0x60 + (key - Qt::Key_0);
        // Qt numbers letters and digits by their ASCII codes, and Windows uses the same values for
        // these keys, so they pass unchanged: Key_A is 0x41 in both.
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            return key;
        switch (key) {
        // Plus and equal share one main-row key on a US layout, hence the common 0xBB; the keypad
        // has a code of its own. Minus and underscore pair up in the same way at 0xBD.
        case Qt::Key_Plus:
            return keypad ? 0x6B : 0xBB;
        case Qt::Key_Equal:
            return 0xBB;
        case Qt::Key_Minus:
            return keypad ? 0x6D : 0xBD;
        case Qt::Key_Underscore:
            return 0xBD;
        case Qt::Key_Backspace:
            return 0x08;
        case Qt::Key_Tab:
            return 0x09;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 0x0D;
        case Qt::Key_Shift:
            return 0x10;
        case Qt::Key_Control:
            return 0x11;
        case Qt::Key_Alt:
            return 0x12;
        case Qt::Key_Escape:
            return 0x1B;
        case Qt::Key_Space:
            return 0x20;
        case Qt::Key_PageUp:
            return 0x21;
        case Qt::Key_PageDown:
            return 0x22;
        case Qt::Key_End:
            return 0x23;
        case Qt::Key_Home:
            return 0x24;
        case Qt::Key_Left:
            return 0x25;
        case Qt::Key_Up:
            return 0x26;
        case Qt::Key_Right:
            return 0x27;
        case Qt::Key_Down:
            return 0x28;
        case Qt::Key_Insert:
            return 0x2D;
        case Qt::Key_Delete:
            return 0x2E;
        default:
            return 0;
        }
    }

    // Copies what the client may ask out of the engine's menu data on construction, so the answers
    // stay the same while the menu is open, whatever the page does meanwhile.
    class ContextMenuParamsImpl : public CefContextMenuParams {
    public:
        ContextMenuParamsImpl(const QPoint& pos, const QWebEngineContextMenuData& data)
            : m_pos(pos)
            , m_link(data.linkUrl().toString())
            , m_selection(data.selectedText())
            , m_editable(data.isContentEditable())
        {
        }
        int GetXCoord() override { return m_pos.x(); }
        int GetYCoord() override { return m_pos.y(); }
        CefString GetLinkUrl() override { return cefText(m_link); }
        CefString GetSelectionText() override { return cefText(m_selection); }
        bool IsEditable() override { return m_editable; }

    private:
        QPoint m_pos;
        QString m_link;
        QString m_selection;
        bool m_editable;
        IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
    };

    // Answers a file dialog once, whichever way it ends.
    class FileDialogCallbackImpl : public CefFileDialogCallback {
    public:
        explicit FileDialogCallbackImpl(std::function<void(bool, std::vector<CefString>)> done)
            : m_done(std::move(done))
        {
        }
        void Continue(int selected_accept_filter, const std::vector<CefString>& file_paths) override
        {
            (void)selected_accept_filter;
            finish(true, file_paths);
        }
        void Cancel() override { finish(false, {}); }
        // Dropping the last reference without an answer counts as a cancel. Without this, the
        // event loop in onChooseFiles() would wait forever for a client that forgot its callback.
        ~FileDialogCallbackImpl() override { finish(false, {}); }

    private:
        void finish(bool chosen, const std::vector<CefString>& paths)
        {
            if (!m_done)
                return;
            // Emptied before the call, so a second Continue() or Cancel() made from inside it, and
            // the destructor later, find nothing left to run. A moved-from std::function has no
            // defined content, hence the explicit null.
            auto done = std::move(m_done);
            m_done = nullptr;
            done(chosen, paths);
        }
        std::function<void(bool, std::vector<CefString>)> m_done;
        IMPLEMENT_REFCOUNTING(FileDialogCallbackImpl);
    };

    // Finds the CEF command id of a standard menu entry by comparing action pointers, which works
    // because the engine's menu reuses the page's own actions. Returns -1 for an entry without a
    // counterpart; onContextMenu() then makes up an id.
    int engineCommandId(QWebEnginePage* page, QAction* action)
    {
        static const std::pair<QWebEnginePage::WebAction, int> known[] = {
            { QWebEnginePage::Back, MENU_ID_BACK },
            { QWebEnginePage::Forward, MENU_ID_FORWARD },
            { QWebEnginePage::Reload, MENU_ID_RELOAD },
            { QWebEnginePage::ReloadAndBypassCache, MENU_ID_RELOAD_NOCACHE },
            { QWebEnginePage::Stop, MENU_ID_STOPLOAD },
            { QWebEnginePage::Undo, MENU_ID_UNDO },
            { QWebEnginePage::Redo, MENU_ID_REDO },
            { QWebEnginePage::Cut, MENU_ID_CUT },
            { QWebEnginePage::Copy, MENU_ID_COPY },
            { QWebEnginePage::Paste, MENU_ID_PASTE },
            { QWebEnginePage::SelectAll, MENU_ID_SELECT_ALL },
            { QWebEnginePage::ViewSource, MENU_ID_VIEW_SOURCE },
        };
        for (const auto& entry : known)
            if (page->action(entry.first) == action)
                return entry.second;
        return -1;
    }

} // namespace

BrowserImpl::BrowserImpl(CefRefPtr<CefClient> client, const QString& startUrl, const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extraInfo, WindowImpl* window, QWidget* container)
    : m_id(nextBrowserId++)
    , m_client(client)
    , m_startUrl(startUrl)
    , m_startOrigin(originOf(startUrl))
    , m_extraInfo(extraInfo)
    , m_window(window)
{
    Context* context = Context::get();
    m_frame = new FrameImpl(this, true);
    // One object stands for all child frames, since a navigation request tells no more than
    // whether it concerns the main frame.
    m_subframe = new FrameImpl(this, false);
    m_view = new ViewImpl(this, container);
    if (container && container->layout())
        container->layout()->addWidget(m_view);
    // Ownership runs through Qt parents from here: the view owns the page, the page the channel,
    // and the channel the bridge. Deleting the view in closeNow() therefore frees all of them.
    m_page = new PageImpl(context->profile(), this, m_view);
    // The script and the channel are set up before start() loads anything, so the first document
    // already has the bridge.
    m_page->scripts().insert(pageScript());
    m_channel = new QWebChannel(m_page);
    m_bridge = new BridgeObject(this, m_channel);
    m_channel->registerObject(QStringLiteral("cefBridge"), m_bridge);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    applySettings(settings);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::DefaultContextMenu);
    connectPage();
    // Registered last, when view, page and signal connections are complete.
    context->addBrowser(this);
}

// Frames are reference counted and may outlive the browser in the client's hands. They are
// detached here as well, for a browser destroyed without passing through closeNow().
BrowserImpl::~BrowserImpl()
{
    m_frame->detach();
    m_subframe->detach();
}

QWebEnginePage* BrowserImpl::page() const { return m_page; }

QWebEngineView* BrowserImpl::view() const { return m_view; }

QString BrowserImpl::publicUrl() const { return m_page ? ProcessState::instance().toPublicUrl(m_page->url()) : QString(); }

void BrowserImpl::applySettings(const CefBrowserSettings& settings)
{
    QWebEngineSettings* s = m_page->settings();
    // A third state, the default, matches neither branch and leaves the engine's own setting
    // alone.
    auto apply = [s](cef_state_t state, QWebEngineSettings::WebAttribute attribute) {
        if (state == STATE_ENABLED)
            s->setAttribute(attribute, true);
        else if (state == STATE_DISABLED)
            s->setAttribute(attribute, false);
    };
    apply(settings.javascript, QWebEngineSettings::JavascriptEnabled);
    apply(settings.javascript_access_clipboard, QWebEngineSettings::JavascriptCanAccessClipboard);
    apply(settings.plugins, QWebEngineSettings::PluginsEnabled);
    apply(settings.local_storage, QWebEngineSettings::LocalStorageEnabled);
    apply(settings.webgl, QWebEngineSettings::WebGLEnabled);
    apply(settings.image_loading, QWebEngineSettings::AutoLoadImages);
    // The page keeps the engine's web security and gets no file access,
    // whatever web_security and the file-URL settings ask for.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    // Pop-ups must reach the life-span handler to be refused there.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // Links with a scheme the engine does not know, such as mail links, are refused instead of
    // being handed to another program.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // From here on an empty string or a size of 0 means that the client set nothing, and the
    // engine's default stays. A default_font_size of 16 is applied, 0 or a negative value is
    // skipped.
    if (!settings.standard_font_family.empty())
        s->setFontFamily(QWebEngineSettings::StandardFont, qtText(settings.standard_font_family));
    if (!settings.fixed_font_family.empty())
        s->setFontFamily(QWebEngineSettings::FixedFont, qtText(settings.fixed_font_family));
    if (!settings.serif_font_family.empty())
        s->setFontFamily(QWebEngineSettings::SerifFont, qtText(settings.serif_font_family));
    if (!settings.sans_serif_font_family.empty())
        s->setFontFamily(QWebEngineSettings::SansSerifFont, qtText(settings.sans_serif_font_family));
    if (settings.default_font_size > 0)
        s->setFontSize(QWebEngineSettings::DefaultFontSize, settings.default_font_size);
    if (settings.default_fixed_font_size > 0)
        s->setFontSize(QWebEngineSettings::DefaultFixedFontSize, settings.default_fixed_font_size);
    if (settings.minimum_font_size > 0)
        s->setFontSize(QWebEngineSettings::MinimumFontSize, settings.minimum_font_size);
    if (!settings.default_encoding.empty())
        s->setDefaultTextEncoding(qtText(settings.default_encoding));
}

CefRefPtr<CefRequestHandler> BrowserImpl::requestHandler() const { return m_client ? m_client->GetRequestHandler() : nullptr; }

// The lambdas hold a bare pointer to this browser, which is acceptable because each connection
// names the page as its receiver: closeNow() removes them together with a single disconnect from
// the page to itself.
void BrowserImpl::connectPage()
{
    QObject::connect(m_page, &QWebEnginePage::loadStarted, m_page, [this] {
        m_loading = true;
        if (CefRefPtr<CefLoadHandler> load = m_client->GetLoadHandler()) {
            load->OnLoadingStateChange(this, true, CanGoBack(), CanGoForward());
            load->OnLoadStart(this, m_frame.get(), TT_EXPLICIT);
        }
    });
    // The signal carries a bool and no status, so any success is reported as 200 and any failure
    // as ERR_FAILED with the current URL. The final loading state follows the end or error call,
    // with m_loading already cleared.
    QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page, [this](bool ok) {
        m_loading = false;
        if (CefRefPtr<CefLoadHandler> load = m_client->GetLoadHandler()) {
            if (ok)
                load->OnLoadEnd(this, m_frame.get(), 200);
            else
                load->OnLoadError(this, m_frame.get(), ERR_FAILED, CefString(), cefText(publicUrl()));
            load->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
        }
    });
    QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_page,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { onRenderProcessTerminated(status); });
    // The page cannot end the browser from script; closing runs through CloseBrowser() or
    // closeNow().
    QObject::connect(m_page, &QWebEnginePage::windowCloseRequested, m_page, [] { LOG(INFO) << "Ignored window.close() of the page"; });
}

// Announces the browser before its first load, so the client knows it by the time load events
// arrive.
void BrowserImpl::start()
{
    if (m_closed)
        return;
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = m_client->GetLifeSpanHandler())
        lifeSpan->OnAfterCreated(this);
    // Tested again because the client may have closed the browser from within OnAfterCreated().
    if (!m_closed && m_page)
        m_page->load(ProcessState::instance().toEngineUrl(m_startUrl));
}

bool BrowserImpl::CanGoBack() { return m_page && m_page->history()->canGoBack(); }

void BrowserImpl::GoBack()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Back);
}

bool BrowserImpl::CanGoForward() { return m_page && m_page->history()->canGoForward(); }

void BrowserImpl::GoForward()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Forward);
}

void BrowserImpl::Reload()
{
    // Queued: a reload started inside an engine callback (a dead renderer)
    // would lose the page's injected scripts.
    if (m_page)
        QMetaObject::invokeMethod(
            m_page, [page = m_page] { page->triggerAction(QWebEnginePage::Reload); }, Qt::QueuedConnection);
}

// Queued like Reload(). Qt discards the pending call if the page is destroyed first, so the lambda
// does not run on a dead page.
void BrowserImpl::ReloadIgnoreCache()
{
    if (m_page)
        QMetaObject::invokeMethod(
            m_page, [page = m_page] { page->triggerAction(QWebEnginePage::ReloadAndBypassCache); }, Qt::QueuedConnection);
}

void BrowserImpl::StopLoad()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() { return m_closed ? nullptr : m_frame.get(); }

// Posts the close as a task, so DoClose() and the teardown do not run inside the caller, which may
// itself be a handler. m_closing turns repeated requests into no-ops while one is under way.
void BrowserImpl::CloseBrowser(bool force_close)
{
    (void)force_close;
    if (m_closing || m_closed)
        return;
    m_closing = true;
    // The task holds its own reference, which keeps the browser alive until it has run even if the
    // caller lets go at once.
    CefRefPtr<BrowserImpl> self(this);
    Context::get()->tasks()->post(CefCreateClosureTask([self] {
        if (self->m_closed)
            return;
        CefRefPtr<CefLifeSpanHandler> lifeSpan = self->m_client->GetLifeSpanHandler();
        // True: the client closes the window itself later.
        if (lifeSpan && lifeSpan->DoClose(self.get()))
            return;
        // If the window declines to close, the flag is taken back so that a later request can try
        // again. A browser without a window of ours has nobody to ask and closes directly.
        if (self->m_window && !self->m_window->closeWindow())
            self->m_closing = false;
        else if (!self->m_window)
            self->closeNow();
    }),
        0);
}

// Returns false because the close is merely posted at this point and cannot have happened yet.
bool BrowserImpl::TryCloseBrowser()
{
    CloseBrowser(false);
    return false;
}

// Takes the browser down for good; a second call returns at once. The handlers are told first,
// while frames and page are still attached, and the Qt objects are let go after that.
void BrowserImpl::closeNow()
{
    if (m_closed)
        return;
    // The handlers and removeBrowser() below may drop the last outside reference, so this one
    // keeps the object alive to the end of the method.
    CefRefPtr<BrowserImpl> self(this);
    // Set before any handler runs, so a nested closeNow() returns and queued deliveries are
    // dropped.
    m_closed = true;
    CloseDevTools();
    // The script context goes before OnBrowserDestroyed(), so the render side sees its context
    // released while it still knows the browser.
    releaseContext();
    Context* context = Context::get();
    if (CefRefPtr<CefRenderProcessHandler> renderer = context->renderProcessHandler())
        renderer->OnBrowserDestroyed(this);
    m_rendererRouters.clear();
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = m_client->GetLifeSpanHandler())
        lifeSpan->OnBeforeClose(this);
    if (m_bridge)
        m_bridge->detach();
    if (m_page) {
        m_page->detach();
        // The page lives on until the view's deferred deletion, and could still emit signals. This
        // cuts the connections of connectPage(), whose lambdas would otherwise use this browser
        // after its end.
        QObject::disconnect(m_page, nullptr, m_page, nullptr);
    }
    if (m_view) {
        m_view->detach();
        m_view->hide();
        // Deferred, because closeNow() may have been reached from an event or signal of this very
        // view or its page.
        m_view->deleteLater();
    }
    m_frame->detach();
    m_subframe->detach();
    context->removeBrowser(this);
}

// Only a request to take the focus has an effect; false is ignored.
void BrowserImpl::SetFocus(bool focus)
{
    if (m_view && focus)
        m_view->setFocus();
}

CefWindowHandle BrowserImpl::GetWindowHandle()
{
    if (!m_view)
        return 0;
    // The handle is that of the top-level window containing the view, not of the view itself.
    return static_cast<CefWindowHandle>(m_view->window()->winId());
}

// CEF zoom levels are powers of 1.2, while Qt takes a plain factor. Level 2 becomes 1.2 * 1.2 =
// 1.44 in SetZoomLevel(), and log(1.44) / log(1.2) gives 2 again here; level 0 is a factor of 1.
double BrowserImpl::GetZoomLevel() { return m_page ? std::log(m_page->zoomFactor()) / std::log(1.2) : 0.0; }

void BrowserImpl::SetZoomLevel(double zoomLevel)
{
    if (m_page)
        m_page->setZoomFactor(std::pow(1.2, zoomLevel));
}

// Queued on the view, so the caller returns before a dialog opens and gets its answer later. The
// lambda copies the arguments and holds a reference to the browser, since the caller's own are
// gone by then.
void BrowserImpl::RunFileDialog(FileDialogMode mode, const CefString& title, const CefString& default_file_path,
    const std::vector<CefString>& accept_filters, int selected_accept_filter, CefRefPtr<CefRunFileDialogCallback> callback)
{
    CefRefPtr<BrowserImpl> self(this);
    QMetaObject::invokeMethod(
        m_view,
        [self, mode, title, default_file_path, accept_filters, selected_accept_filter, callback] {
            // A cancelled dialog reaches the caller as an empty list, and a missing callback is
            // tolerated.
            auto answer = [callback](bool chosen, const std::vector<CefString>& paths) {
                if (callback)
                    callback->OnFileDialogDismissed(0, chosen ? paths : std::vector<CefString>());
            };
            CefRefPtr<CefDialogHandler> handler = self->m_client->GetDialogHandler();
            CefRefPtr<CefFileDialogCallback> done = new FileDialogCallbackImpl(answer);
            // True means that the client answers through done, now or later. If it lets go of done
            // without answering, the callback's destructor reports a cancel.
            if (handler && handler->OnFileDialog(self.get(), mode, title, default_file_path, accept_filters, selected_accept_filter, done))
                return;
            // No handler took it: the toolkit's own dialog.
            const int type = mode & FILE_DIALOG_TYPE_MASK;
            const QString caption = qtText(title);
            const QString dir = qtText(default_file_path);
            std::vector<CefString> paths;
            // type is the mode stripped of its flag bits, so a mode with extra flags still finds
            // its branch. A plain open and any value not listed end in the last branch.
            if (type == FILE_DIALOG_OPEN_FOLDER) {
                const QString folder = QFileDialog::getExistingDirectory(nullptr, caption, dir);
                if (!folder.isEmpty())
                    paths.push_back(cefText(folder));
            } else if (type == FILE_DIALOG_OPEN_MULTIPLE) {
                for (const QString& file : QFileDialog::getOpenFileNames(nullptr, caption, dir))
                    paths.push_back(cefText(file));
            } else if (type == FILE_DIALOG_SAVE) {
                const QString file = QFileDialog::getSaveFileName(nullptr, caption, dir);
                if (!file.isEmpty())
                    paths.push_back(cefText(file));
            } else {
                const QString file = QFileDialog::getOpenFileName(nullptr, caption, dir);
                if (!file.isEmpty())
                    paths.push_back(cefText(file));
            }
            // Qt returns an empty result when the user dismisses a dialog, which becomes a cancel
            // here.
            if (paths.empty())
                done->Cancel();
            else
                done->Continue(0, paths);
        },
        Qt::QueuedConnection);
}

void BrowserImpl::ShowDevTools(
    const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefBrowserSettings& settings, const CefPoint& inspect_element_at)
{
    (void)client;
    (void)settings;
    (void)inspect_element_at;
    if (!m_page || m_closed)
        return;
    // There is one tools window per browser: a further call brings the open one to the front.
    if (m_devTools) {
        m_devTools->raise();
        m_devTools->activateWindow();
        return;
    }
    m_devTools = new QWebEngineView();
    // Closing the window deletes it, and devPage with it as its child.
    m_devTools->setAttribute(Qt::WA_DeleteOnClose);
    auto* devPage = new QWebEnginePage(Context::get()->profile(), m_devTools);
    m_devTools->setPage(devPage);
    m_page->setDevToolsPage(devPage);
    // A width or height of 0 or less falls back separately: 0 by 700 opens as 800 by 700. The
    // position is taken as given.
    const int width = windowInfo.width > 0 ? windowInfo.width : 800;
    const int height = windowInfo.height > 0 ? windowInfo.height : 600;
    m_devTools->setGeometry(windowInfo.x, windowInfo.y, width, height);
    m_devTools->setWindowTitle(QStringLiteral("Developer tools"));
    m_devTools->show();
}

void BrowserImpl::CloseDevTools()
{
    if (!m_devTools)
        return;
    // The page lets go of the tools page first, because closing the window deletes it.
    if (m_page)
        m_page->setDevToolsPage(nullptr);
    m_devTools->close();
    m_devTools = nullptr;
}

// Decides whether the engine may follow a navigation; true lets it go on. The origin rule comes
// first and the client is asked last, so a handler can refuse more but cannot allow another
// origin. Child frames fall under the same rule.
bool BrowserImpl::onNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    const QString target = ProcessState::instance().toPublicUrl(url);
    // Blank and inline child frames pass ahead of the origin test and without asking the client,
    // as these addresses name no site of their own.
    if (!isMainFrame && (target == QLatin1String("about:srcdoc") || target == QLatin1String("about:blank")))
        return true;
    // The empty case is tested separately: if m_startOrigin were empty too, two missing origins
    // would otherwise count as equal.
    if (originOf(target).isEmpty() || originOf(target) != m_startOrigin) {
        LOG(INFO) << "Refused navigation away from the page to " << target.toStdString();
        return false;
    }
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(cefText(target));
    request->SetTransitionType(transitionOf(type, isMainFrame));
    // Only a clicked link is reported as a user gesture; form submits and typed URLs are not.
    const bool userGesture = type == QWebEnginePage::NavigationTypeLinkClicked;
    const bool isRedirect = type == QWebEnginePage::NavigationTypeRedirect;
    // The meaning flips here: a handler returns true to cancel, the engine expects false.
    if (CefRefPtr<CefRequestHandler> handler = requestHandler())
        if (handler->OnBeforeBrowse(this, isMainFrame ? m_frame.get() : m_subframe.get(), request, userGesture, isRedirect))
            return false;
    return true;
}

// The engine wants a page before it has told the URL, so it gets a catcher that carries the
// disposition and this browser instead of a real window.
QWebEnginePage* BrowserImpl::onCreateWindow(QWebEnginePage::WebWindowType type)
{
    WindowOpenDisposition disposition = WOD_NEW_POPUP;
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
        disposition = WOD_NEW_WINDOW;
        break;
    case QWebEnginePage::WebBrowserTab:
        disposition = WOD_NEW_FOREGROUND_TAB;
        break;
    case QWebEnginePage::WebBrowserBackgroundTab:
        disposition = WOD_NEW_BACKGROUND_TAB;
        break;
    case QWebEnginePage::WebDialog:
        disposition = WOD_NEW_POPUP;
        break;
    }
    return new PopupCatcher(Context::get()->profile(), this, disposition);
}

void BrowserImpl::onPopup(const QUrl& url, WindowOpenDisposition disposition, bool userGesture)
{
    if (m_closed)
        return;
    const CefString target = cefText(ProcessState::instance().toPublicUrl(url));
    // Tabs are offered to OnOpenURLFromTab() first. If the client does not take them, they go on
    // to OnBeforePopup() like other pop-ups.
    if (disposition == WOD_NEW_FOREGROUND_TAB || disposition == WOD_NEW_BACKGROUND_TAB) {
        if (CefRefPtr<CefRequestHandler> handler = requestHandler())
            if (handler->OnOpenURLFromTab(this, m_frame.get(), target, disposition, userGesture))
                return;
    }
    if (CefRefPtr<CefLifeSpanHandler> lifeSpan = m_client->GetLifeSpanHandler()) {
        // These locals exist because the handler signature asks for them. What the client writes
        // into them is discarded: no window follows either way, and its answer decides just
        // whether the refusal is logged.
        CefWindowInfo windowInfo;
        CefRefPtr<CefClient> client = m_client;
        CefBrowserSettings settings;
        CefRefPtr<CefDictionaryValue> extra;
        bool noJavascriptAccess = false;
        if (lifeSpan->OnBeforePopup(this, m_frame.get(), target, CefString(), disposition, userGesture, CefPopupFeatures(), windowInfo,
                client, settings, extra, &noJavascriptAccess))
            return;
    }
    LOG(INFO) << "Refused pop-up to " << target.ToString() << ": pop-up windows are not supported";
}

// The engine has no signal for uncaught exceptions, so they are picked out of the console by error
// level and the prefix "Uncaught". A message such as "Uncaught TypeError: ..." is reported if the
// stack size setting is positive and a script context exists. The console gives no frames, hence
// the empty stack trace.
void BrowserImpl::onConsoleMessage(
    QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source)
{
    Context* context = Context::get();
    if (level != QWebEnginePage::ErrorMessageLevel || !message.startsWith(QLatin1String("Uncaught"))
        || context->settings().uncaught_exception_stack_size <= 0 || !m_context)
        return;
    if (CefRefPtr<CefRenderProcessHandler> renderer = context->renderProcessHandler())
        renderer->OnUncaughtException(this, m_frame.get(), m_context,
            new V8ExceptionImpl(message, ProcessState::instance().toPublicUrl(QUrl(source)), line), new V8EmptyStackTrace());
}

// Gives the engine its answer synchronously although the client may take its time: a nested event
// loop runs until the callback fires. Returns false if there is no dialog handler or it declines,
// and true with an empty list after a cancel.
bool BrowserImpl::onChooseFiles(
    QWebEnginePage::FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes, QStringList& chosen)
{
    CefRefPtr<CefDialogHandler> handler = m_client->GetDialogHandler();
    if (!handler)
        return false;
    std::vector<CefString> filters;
    for (const QString& type : acceptedMimeTypes)
        filters.push_back(cefText(type));
    bool answered = false;
    QEventLoop loop;
    CefRefPtr<CefFileDialogCallback> done
        = new FileDialogCallbackImpl([&answered, &chosen, &loop](bool picked, const std::vector<CefString>& paths) {
              answered = true;
              if (picked)
                  for (const CefString& path : paths)
                      chosen.append(qtText(path));
              loop.quit();
          });
    const FileDialogMode cefMode = mode == QWebEnginePage::FileSelectOpenMultiple ? FILE_DIALOG_OPEN_MULTIPLE : FILE_DIALOG_OPEN;
    if (!handler->OnFileDialog(this, cefMode, CefString(), oldFiles.isEmpty() ? CefString() : cefText(oldFiles.first()), filters, 0, done))
        return false;
    // Gives up our own reference before waiting. If the client kept none, the callback is
    // destroyed right here and cancels, so the loop is not entered.
    done = nullptr;
    // A client may answer inside OnFileDialog(). Its quit() then came before exec() and would not
    // stop it, so the flag decides whether to wait at all.
    if (!answered)
        loop.exec();
    return true;
}

// Builds the menu in three steps: the engine's entries are copied into a CEF model, the client
// edits the model, and a new menu is shown from the result. engineActions leads from a chosen id
// back to the engine's action.
bool BrowserImpl::onContextMenu(const QPoint& globalPos)
{
    CefRefPtr<CefContextMenuHandler> handler = m_client->GetContextMenuHandler();
    if (!handler || !m_page || !m_view)
        return false;
    // Must stay alive until the end, since engineActions points to actions that this menu may own.
    QScopedPointer<QMenu> standard(m_page->createStandardContextMenu());
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    QMap<int, QAction*> engineActions;
    // Engine entries without a CEF id are numbered from just above the client's own range, so they
    // cannot collide with commands the client adds.
    int extraId = MENU_ID_USER_LAST + 1;
    for (QAction* action : standard->actions()) {
        if (action->isSeparator()) {
            model->AddSeparator();
            continue;
        }
        int id = engineCommandId(m_page, action);
        if (id < 0)
            id = extraId++;
        engineActions.insert(id, action);
        model->AddItem(id, cefText(action->text()));
    }
    CefRefPtr<CefContextMenuParams> params = new ContextMenuParamsImpl(m_view->mapFromGlobal(globalPos), m_page->contextMenuData());
    handler->OnBeforeContextMenu(this, m_frame.get(), params, model);
    // The client emptied the model, which means that no menu is wanted; that counts as handled.
    if (model->GetCount() == 0)
        return true;
    QMenu menu;
    for (int i = 0; i < model->GetCount(); ++i) {
        if (model->IsSeparatorAt(i)) {
            menu.addSeparator();
            continue;
        }
        QAction* item = menu.addAction(qtText(model->GetLabelAt(i)));
        item->setData(model->GetCommandIdAt(i));
    }
    // exec() runs an event loop in which the browser may be closed and the page deleted. The
    // guarded pointer and the m_closed tests below notice this before the page's actions or the
    // client are used.
    QPointer<PageImpl> page = m_page;
    QAction* chosen = menu.exec(globalPos);
    if (chosen && !m_closed) {
        const int id = chosen->data().toInt();
        // The client has the first say on a command. If it declines, an id known from the engine's
        // menu triggers that action, and an id the client invented does nothing.
        if (!handler->OnContextMenuCommand(this, m_frame.get(), params, id, EVENTFLAG_NONE) && page && engineActions.contains(id))
            engineActions.value(id)->trigger();
    }
    if (!m_closed)
        handler->OnContextMenuDismissed(this, m_frame.get());
    return true;
}

// Offers a key the page left unused to the client and returns whether it was taken. Ctrl+F5
// pressed, for instance, arrives as KEYEVENT_RAWKEYDOWN with code 0x74 and EVENTFLAG_CONTROL_DOWN.
bool BrowserImpl::onUnhandledKey(QKeyEvent* event)
{
    CefRefPtr<CefKeyboardHandler> handler = m_client->GetKeyboardHandler();
    if (!handler || m_closed)
        return false;
    CefKeyEvent key;
    key.type = event->type() == QEvent::KeyRelease ? KEYEVENT_KEYUP : KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = windowsKeyCode(event->key(), event->modifiers() & Qt::KeypadModifier);
    key.native_key_code = static_cast<int>(event->nativeScanCode());
    const Qt::KeyboardModifiers mods = event->modifiers();
    key.modifiers = (mods & Qt::ShiftModifier ? EVENTFLAG_SHIFT_DOWN : 0) | (mods & Qt::ControlModifier ? EVENTFLAG_CONTROL_DOWN : 0)
        | (mods & Qt::AltModifier ? EVENTFLAG_ALT_DOWN : 0) | (mods & Qt::KeypadModifier ? EVENTFLAG_IS_KEY_PAD : 0);
    const QString text = event->text();
    // Takes the first UTF-16 unit of the text; keys that produce none, such as the arrows, give 0.
    key.character = text.isEmpty() ? 0 : text.at(0).unicode();
    key.unmodified_character = key.character;
    return handler->OnKeyEvent(this, key, nullptr);
}

// Runs when the script of a new document reports in, and replaces the context of the previous one.
// The first report after the start or after a renderer crash also stands for a new renderer, so
// the render-side setup comes first and OnBrowserCreated() precedes OnContextCreated().
void BrowserImpl::onContextCreated(const QString& contextId)
{
    if (m_closed || contextId.isEmpty())
        return;
    Context* context = Context::get();
    CefRefPtr<CefRenderProcessHandler> renderer = context->renderProcessHandler();
    if (!m_rendererReady) {
        m_rendererReady = true;
        context->ensureRenderThread();
        if (renderer)
            renderer->OnBrowserCreated(this, m_extraInfo);
        if (CefRefPtr<CefRequestHandler> handler = requestHandler())
            handler->OnRenderViewReady(this);
    }
    // The old context is released before the new id is stored, so its release handler does not run
    // with the new context already in place.
    releaseContext();
    // Id and context are set before the handler below, so a router attached during
    // OnContextCreated() is found by the queries that follow.
    m_contextId = contextId;
    m_context = new V8ContextImpl(this, m_frame.get(), contextId);
    if (renderer)
        renderer->OnContextCreated(this, m_frame.get(), m_context);
}

void BrowserImpl::releaseContext()
{
    if (!m_context)
        return;
    // The local reference keeps the context alive for the handler, while the members are cleared
    // first: a nested release then returns at once, and answers for the old id are dropped.
    CefRefPtr<CefV8Context> old = m_context;
    m_context = nullptr;
    m_contextId.clear();
    // The cast holds because onContextCreated() stores nothing but a V8ContextImpl in m_context.
    static_cast<V8ContextImpl*>(old.get())->invalidate();
    if (CefRefPtr<CefRenderProcessHandler> renderer = Context::get()->renderProcessHandler())
        renderer->OnContextReleased(this, m_frame.get(), old);
}

void BrowserImpl::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status)
{
    if (m_closed)
        return;
    // Makes the next onContextCreated() repeat the render-side setup for the replacement renderer.
    m_rendererReady = false;
    Context::get()->renderThreadEnded();
    releaseContext();
    TerminationStatus cefStatus = TS_ABNORMAL_TERMINATION;
    if (status == QWebEnginePage::CrashedTerminationStatus)
        cefStatus = TS_PROCESS_CRASHED;
    else if (status == QWebEnginePage::KilledTerminationStatus)
        cefStatus = TS_PROCESS_WAS_KILLED;
    // Told last, when the old context is already gone, so the client can call Reload() from here.
    if (CefRefPtr<CefRequestHandler> handler = requestHandler())
        handler->OnRenderProcessTerminated(this, cefStatus);
}

// Takes a query from the page to the router of its context. A query with an outdated id is dropped
// without an answer, as deliverAnswer() would refuse that id anyway.
void BrowserImpl::onPageQuery(const QString& contextId, int requestId, const QString& request, bool persistent)
{
    if (m_closed || contextId != m_contextId)
        return;
    // Checks where the page is now, not where it was when the context was made. The query is
    // answered as cancelled instead of ignored, so the page's script is not left waiting.
    if (originOf(publicUrl()) != m_startOrigin) {
        LOG(WARNING) << "Refused a query from " << publicUrl().toStdString();
        deliverAnswer(contextId, requestId, false, QStringLiteral("The query has been canceled"), -1);
        return;
    }
    CefRefPtr<MessageRouterRendererSideImpl> router = m_rendererRouters.value(contextId);
    if (!router) {
        deliverAnswer(contextId, requestId, false, QStringLiteral("The query has been canceled"), -1);
        return;
    }
    router->sendQuery(this, contextId, requestId, request, persistent);
}

void BrowserImpl::onPageCancel(const QString& contextId, int requestId)
{
    if (m_closed || contextId != m_contextId)
        return;
    if (CefRefPtr<MessageRouterRendererSideImpl> router = m_rendererRouters.value(contextId))
        router->sendCancel(this, contextId, requestId);
}

// The one way back to the page. Answers may come long after the query, so those for a replaced
// context or a closed browser end here.
void BrowserImpl::deliverAnswer(const QString& contextId, int requestId, bool success, const QString& text, int code)
{
    if (m_closed || contextId != m_contextId || !m_bridge)
        return;
    emit m_bridge->answer(contextId, requestId, success, text, code);
}

// Keeps one router for each context id; attaching another under the same id replaces the first.
void BrowserImpl::attachRendererRouter(const QString& contextId, MessageRouterRendererSideImpl* router)
{
    if (!m_closed)
        m_rendererRouters.insert(contextId, router);
}

void BrowserImpl::detachRendererRouter(const QString& contextId, MessageRouterRendererSideImpl* router)
{
    // The comparison stops a router that has been replaced from removing its successor. There is
    // no m_closed test, so routers can still detach while closeNow() is running.
    if (m_rendererRouters.value(contextId).get() == router)
        m_rendererRouters.remove(contextId);
}

// Queues work on the page's thread, so it runs after the current call has returned and in the
// order posted. The reference keeps the browser alive until then, and m_closed is tested twice
// because it may close in between; the work is then dropped silently.
void BrowserImpl::deliverLater(const std::function<void(BrowserImpl*)>& deliver)
{
    if (m_closed || !m_page)
        return;
    CefRefPtr<BrowserImpl> self(this);
    QMetaObject::invokeMethod(
        m_page,
        [self, deliver] {
            if (!self->m_closed)
                deliver(self.get());
        },
        Qt::QueuedConnection);
}

// Both directions stay within this process: the message object itself is handed over, and
// PID_RENDERER just names the side it claims to come from. Queuing keeps the sender from being
// re-entered by the receiver.
void BrowserImpl::postToClient(CefRefPtr<CefProcessMessage> message)
{
    deliverLater(
        [message](BrowserImpl* self) { self->m_client->OnProcessMessageReceived(self, self->m_frame.get(), PID_RENDERER, message); });
}

// The counterpart towards the render side. The handler is looked up on delivery, and without one
// the message is dropped.
void BrowserImpl::postToRenderer(CefRefPtr<CefProcessMessage> message)
{
    deliverLater([message](BrowserImpl* self) {
        if (CefRefPtr<CefRenderProcessHandler> renderer = Context::get()->renderProcessHandler())
            renderer->OnProcessMessageReceived(self, self->m_frame.get(), PID_BROWSER, message);
    });
}

} // namespace cefimpl
