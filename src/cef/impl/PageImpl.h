#pragma once

#include <QWebEnginePage>

namespace cefimpl {

class BrowserImpl;

// The engine page of a page browser; hands the engine's decisions to it.
class PageImpl : public QWebEnginePage {
    Q_OBJECT
public:
    PageImpl(QWebEngineProfile* profile, BrowserImpl* browser, QObject* parent);
    void detach() { m_browser = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber, const QString& sourceID) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes) override;

private:
    BrowserImpl* m_browser;
};

// Receives a pop-up the page asked for, reports its first URL to the opener
// and goes away: the layer opens no pop-up windows.
class PopupCatcher : public QWebEnginePage {
    Q_OBJECT
public:
    PopupCatcher(QWebEngineProfile* profile, BrowserImpl* opener, int disposition);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    BrowserImpl* m_opener;
    int m_disposition;
    bool m_reported = false;
};

} // namespace cefimpl
