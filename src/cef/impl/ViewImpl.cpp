/*
 * Offers a context-menu request to the browser first; Qt's own menu handling follows if the
 * browser declines or detach() has cleared the pointer.
 */
#include "impl/ViewImpl.h"

#include "impl/BrowserImpl.h"

#include <QContextMenuEvent>

namespace cefimpl {

ViewImpl::ViewImpl(BrowserImpl* browser, QWidget* parent)
    : QWebEngineView(parent)
    , m_browser(browser)
{
}

void ViewImpl::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_browser && m_browser->onContextMenu(event->globalPos()))
        event->accept();
    else
        QWebEngineView::contextMenuEvent(event);
}

} // namespace cefimpl
