#pragma once

#include <QWebEngineView>

namespace cefimpl {

class BrowserImpl;

// The engine view of a page browser; its context menu goes through the
// browser's context-menu handler.
class ViewImpl : public QWebEngineView {
    Q_OBJECT
public:
    ViewImpl(BrowserImpl* browser, QWidget* parent);
    void detach() { m_browser = nullptr; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    BrowserImpl* m_browser;
};

} // namespace cefimpl
