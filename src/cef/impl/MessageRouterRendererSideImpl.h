#pragma once

#include "include/wrapper/cef_message_router.h"

#include <QMap>
#include <QSet>
#include <QString>

namespace cefimpl {

class BrowserImpl;

// The renderer side of the query router: serves the query functions of the
// documents it was told about, sends their queries to the browser side and
// hands the answers back to the document.
class MessageRouterRendererSideImpl : public CefMessageRouterRendererSide {
public:
    explicit MessageRouterRendererSideImpl(const CefMessageRouterConfig& config);

    void sendQuery(BrowserImpl* browser, const QString& contextId, int requestId, const QString& request, bool persistent);
    void sendCancel(BrowserImpl* browser, const QString& contextId, int requestId);

    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source_process,
        CefRefPtr<CefProcessMessage> message) override;

private:
    CefMessageRouterConfig m_config;
    // Pending request ids per context id.
    QMap<QString, QSet<int>> m_pending;
    IMPLEMENT_REFCOUNTING(MessageRouterRendererSideImpl);
};

} // namespace cefimpl
