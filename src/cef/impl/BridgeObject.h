#pragma once

#include <QObject>
#include <QString>

namespace cefimpl {

class BrowserImpl;

// The page's end of the query bridge, published on the page's web channel
// as "cefBridge". Its injected script calls the slots; answers go back
// through the signal, to every document, which keeps those of its own id.
class BridgeObject : public QObject {
    Q_OBJECT
public:
    BridgeObject(BrowserImpl* browser, QObject* parent);
    void detach() { m_browser = nullptr; }

public slots:
    void contextCreated(const QString& contextId);
    void query(const QString& contextId, int requestId, const QString& request, bool persistent);
    void cancel(const QString& contextId, int requestId);

signals:
    void answer(const QString& contextId, int requestId, bool success, const QString& text, int code);

private:
    BrowserImpl* m_browser;
};

} // namespace cefimpl
