/*
 * Passes frame calls on to the browser through an uncounted pointer that detach() clears. After
 * that the URL comes back empty, GetBrowser() returns null, and loads, scripts and messages are
 * dropped without an error. Loads and scripts go to the engine page, while messages are posted
 * through the browser to one of the two sides.
 */
#include "impl/FrameImpl.h"

#include "impl/BrowserImpl.h"
#include "impl/ProcessState.h"

#include <QWebEnginePage>
#include <QWebEngineScript>

namespace cefimpl {

namespace {
    int64 nextFrameId = 1;
}

FrameImpl::FrameImpl(BrowserImpl* browser, bool main)
    : m_browser(browser)
    , m_main(main)
    , m_identifier(nextFrameId++)
{
}

CefString FrameImpl::GetURL() { return m_browser ? CefString(m_browser->publicUrl().toStdString()) : CefString(); }

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return m_browser; }

void FrameImpl::LoadURL(const CefString& url)
{
    if (m_browser && m_browser->page())
        m_browser->page()->load(ProcessState::instance().toEngineUrl(QString::fromStdString(url.ToString())));
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line)
{
    (void)script_url;
    (void)start_line;
    // One copy of a script that may be a whole tool list long.
    if (m_browser && m_browser->page())
        m_browser->page()->runJavaScript(
            QString(reinterpret_cast<const QChar*>(code.c_str()), static_cast<int>(code.length())), QWebEngineScript::MainWorld);
}

void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message)
{
    if (!m_browser || !message)
        return;
    // The receiving side gets its own copy, so the sender's message object is not shared with it.
    if (target_process == PID_RENDERER)
        m_browser->postToRenderer(message->Copy());
    else
        m_browser->postToClient(message->Copy());
}

} // namespace cefimpl
