/*
 * Passes the page script's calls on to the browser; once detach() has cleared the pointer they are
 * dropped silently, so a call the web channel delivers during or after closing does no harm.
 */
#include "impl/BridgeObject.h"

#include "impl/BrowserImpl.h"

namespace cefimpl {

BridgeObject::BridgeObject(BrowserImpl* browser, QObject* parent)
    : QObject(parent)
    , m_browser(browser)
{
}

void BridgeObject::contextCreated(const QString& contextId)
{
    if (m_browser)
        m_browser->onContextCreated(contextId);
}

void BridgeObject::query(const QString& contextId, int requestId, const QString& request, bool persistent)
{
    if (m_browser)
        m_browser->onPageQuery(contextId, requestId, request, persistent);
}

void BridgeObject::cancel(const QString& contextId, int requestId)
{
    if (m_browser)
        m_browser->onPageCancel(contextId, requestId);
}

} // namespace cefimpl
