/*
 * Implements CEF's top-level window and browser view on Qt widgets. A window owns a widget and
 * reaches it through hooks; a browser view only stores its settings until it is added to a window,
 * which creates the browser inside that widget. Closing by the user and closing by the program
 * meet in closeWindow(), which asks the delegate, closes the browsers, discards the widget and
 * reports the end.
 */
#include "impl/WindowImpl.h"

#include "impl/BrowserImpl.h"
#include "impl/Context.h"
#include "impl/TopLevelWidget.h"

#include <QKeyEvent>
#include <QWebEngineView>

using namespace cefimpl;

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate)
{
    if (!Context::get())
        return nullptr;
    CefRefPtr<WindowImpl> window = new WindowImpl(delegate);
    if (delegate)
        delegate->OnWindowCreated(window.get());
    return window.get();
}

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
    const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info, CefRefPtr<CefRequestContext> request_context,
    CefRefPtr<CefBrowserViewDelegate> delegate)
{
    (void)request_context;
    (void)delegate;
    if (!Context::get() || !client)
        return nullptr;
    return new BrowserViewImpl(client, url, settings, extra_info);
}

namespace cefimpl {

WindowImpl::WindowImpl(CefRefPtr<CefWindowDelegate> delegate)
    : m_delegate(delegate)
    , m_widget(new TopLevelWidget())
{
    m_widget->setCloseHook([this] { return onCloseEvent(); });
    m_widget->setKeyHook([this](QKeyEvent* event) {
        // The views are tried in the order they were added, and the first browser to take the key
        // ends the search.
        for (const auto& view : m_views) {
            auto* browser = dynamic_cast<BrowserImpl*>(view->GetBrowser().get());
            if (browser && browser->onUnhandledKey(event))
                return true;
        }
        return false;
    });
}

WindowImpl::~WindowImpl()
{
    // Dropped while still open: the widget must not call back into us.
    if (m_widget) {
        // The hooks hold a bare pointer to this window, and the widget outlives it until the event
        // loop deletes it.
        m_widget->setCloseHook(nullptr);
        m_widget->setKeyHook(nullptr);
        m_widget->deleteLater();
    }
}

bool WindowImpl::onCloseEvent()
{
    if (m_closed)
        return true;
    // A close event that arrives while the browsers are being closed is refused; the close already
    // under way finishes the job.
    if (m_closing)
        return false;
    return closeWindow();
}

bool WindowImpl::closeWindow()
{
    if (m_closed)
        return true;
    // The delegate and the browsers may drop their references to the window during the close; this
    // one keeps it alive until the end.
    CefRefPtr<WindowImpl> self(this);
    // Asked before anything changes, so a refusal leaves the window as it was.
    if (m_delegate && !m_delegate->CanClose(this))
        return false;
    m_closing = true;
    for (const auto& view : m_views) {
        auto* browser = dynamic_cast<BrowserImpl*>(view->GetBrowser().get());
        if (browser)
            browser->closeNow();
    }
    // Set before the delegate hears of the end, so a Close() from OnWindowDestroyed does nothing.
    m_closed = true;
    if (m_widget) {
        m_widget->setCloseHook(nullptr);
        m_widget->setKeyHook(nullptr);
        m_widget->hide();
        // Deleted later, since this may be running inside the widget's own closeEvent.
        m_widget->deleteLater();
    }
    if (m_delegate)
        m_delegate->OnWindowDestroyed(this);
    // Released so that a delegate that holds the window does not keep both alive.
    m_delegate = nullptr;
    return true;
}

void WindowImpl::Show()
{
    if (m_widget)
        m_widget->show();
}

void WindowImpl::Hide()
{
    if (m_widget)
        m_widget->hide();
}

void WindowImpl::Close()
{
    if (!m_closed)
        closeWindow();
}

bool WindowImpl::IsVisible() { return m_widget && m_widget->isVisible(); }

void WindowImpl::SetTitle(const CefString& title)
{
    if (m_widget)
        m_widget->setWindowTitle(QString::fromStdU16String(title.ToString16()));
}

void WindowImpl::SetPosition(const CefPoint& position)
{
    if (m_widget)
        m_widget->move(position.x, position.y);
}

void WindowImpl::SetSize(const CefSize& size)
{
    // A width or height of 0 or less is ignored; otherwise the size is fixed and the user cannot
    // change it.
    if (m_widget && size.width > 0 && size.height > 0)
        m_widget->setFixedSize(size.width, size.height);
}

void WindowImpl::AddChildView(CefRefPtr<CefBrowserView> view)
{
    auto* impl = dynamic_cast<BrowserViewImpl*>(view.get());
    // A view of another class, a repeated one or one added after the close is ignored.
    if (!impl || !m_widget || m_closed || m_views.contains(impl))
        return;
    m_views.append(impl);
    impl->attach(this, m_widget);
}

void WindowImpl::RemoveAllChildViews() { m_views.clear(); }

// Asking for the id makes Qt create the native window if there is none yet.
CefWindowHandle WindowImpl::GetWindowHandle() { return m_widget ? static_cast<CefWindowHandle>(m_widget->winId()) : 0; }

BrowserViewImpl::BrowserViewImpl(
    CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extraInfo)
    : m_client(client)
    , m_url(url)
    , m_settings(settings)
    , m_extraInfo(extraInfo)
{
}

void BrowserViewImpl::attach(WindowImpl* window, QWidget* container)
{
    // The browser needs a parent widget, so it is made here and GetBrowser() returns null until
    // then. A second attach keeps the first browser.
    if (m_browser)
        return;
    CefRefPtr<BrowserImpl> browser
        = new BrowserImpl(m_client, QString::fromStdU16String(m_url.ToString16()), m_settings, m_extraInfo, window, container);
    // The queued call below holds its own reference, so the browser lives until it starts; if the
    // view is destroyed first, Qt drops the call.
    m_browser = browser.get();
    // The browser comes to life in the next turn of the loop, as the
    // engine's own browsers do.
    QMetaObject::invokeMethod(
        browser->view(), [browser] { browser->start(); }, Qt::QueuedConnection);
}

CefRefPtr<CefBrowser> BrowserViewImpl::GetBrowser() { return m_browser; }

void BrowserViewImpl::RequestFocus()
{
    auto* browser = dynamic_cast<BrowserImpl*>(m_browser.get());
    if (browser && browser->view())
        browser->view()->setFocus();
}

} // namespace cefimpl
