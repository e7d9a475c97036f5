/*
 * Connects engine pages to the browser objects. PageImpl asks its browser about navigations, new
 * windows, console lines and file choices until it is detached. PopupCatcher stands in for a
 * requested pop-up: its first main-frame navigation is reported to the opener, refused, and
 * followed by its own deletion.
 */
#include "impl/PageImpl.h"

#include "impl/BrowserImpl.h"
#include "impl/Context.h"

#include <QTimer>

namespace cefimpl {

PageImpl::PageImpl(QWebEngineProfile* profile, BrowserImpl* browser, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_browser(browser)
{
}

bool PageImpl::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Once detached, the page refuses every navigation.
    return m_browser && m_browser->onNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* PageImpl::createWindow(WebWindowType type) { return m_browser ? m_browser->onCreateWindow(type) : nullptr; }

void PageImpl::javaScriptConsoleMessage(
    JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber, const QString& sourceID)
{
    if (m_browser)
        m_browser->onConsoleMessage(level, message, lineNumber, sourceID);
}

QStringList PageImpl::chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes)
{
    QStringList chosen;
    if (m_browser && m_browser->onChooseFiles(mode, oldFiles, acceptedMimeTypes, chosen))
        return chosen;
    // Without a browser, or when it declines, the engine's own file selection runs.
    return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
}

PopupCatcher::PopupCatcher(QWebEngineProfile* profile, BrowserImpl* opener, int disposition)
    : QWebEnginePage(profile, nullptr)
    , m_opener(opener)
    , m_disposition(disposition)
{
    // A pop-up that never navigates (window.open() without a URL) still goes.
    QTimer::singleShot(10000, this, &QObject::deleteLater);
}

bool PopupCatcher::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return false;
    // deleteLater() waits for the event loop, so another navigation may come first; the flag keeps
    // it to one report.
    if (!m_reported) {
        m_reported = true;
        // The opener may have closed meanwhile.
        Context* context = Context::get();
        // Only the pointer value is compared until the opener is known to be open.
        if (context && context->browsers().contains(m_opener))
            m_opener->onPopup(url, static_cast<WindowOpenDisposition>(m_disposition), type == NavigationTypeLinkClicked);
    }
    deleteLater();
    return false;
}

} // namespace cefimpl
