#pragma once

#include "include/views/cef_window.h"

#include <QList>
#include <QPointer>

namespace cefimpl {

class BrowserViewImpl;
class TopLevelWidget;

// A views window: a top-level widget that holds the browser views.
class WindowImpl : public CefWindow {
public:
    explicit WindowImpl(CefRefPtr<CefWindowDelegate> delegate);
    ~WindowImpl() override;

    // The close of the window: asks the delegate; when it agrees, closes the
    // window's browsers and destroys the window. Answers whether it closed.
    bool closeWindow();

    void Show() override;
    void Hide() override;
    void Close() override;
    bool IsClosed() override { return m_closed; }
    bool IsVisible() override;
    void SetTitle(const CefString& title) override;
    void SetPosition(const CefPoint& position) override;
    void SetSize(const CefSize& size) override;
    void AddChildView(CefRefPtr<CefBrowserView> view) override;
    void RemoveAllChildViews() override;
    CefWindowHandle GetWindowHandle() override;

private:
    bool onCloseEvent();
    CefRefPtr<CefWindowDelegate> m_delegate;
    QPointer<TopLevelWidget> m_widget;
    QList<CefRefPtr<BrowserViewImpl>> m_views;
    bool m_closed = false;
    bool m_closing = false;
    IMPLEMENT_REFCOUNTING(WindowImpl);
};

// A browser view: holds the browser's parameters until it is added to a
// window, then the browser.
class BrowserViewImpl : public CefBrowserView {
public:
    BrowserViewImpl(
        CefRefPtr<CefClient> client, const CefString& url, const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extraInfo);

    void attach(WindowImpl* window, QWidget* container);
    CefRefPtr<CefBrowser> GetBrowser() override;
    void RequestFocus() override;

private:
    CefRefPtr<CefClient> m_client;
    CefString m_url;
    CefBrowserSettings m_settings;
    CefRefPtr<CefDictionaryValue> m_extraInfo;
    CefRefPtr<CefBrowser> m_browser;
    IMPLEMENT_REFCOUNTING(BrowserViewImpl);
};

} // namespace cefimpl
