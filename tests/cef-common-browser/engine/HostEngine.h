#pragma once

#include "AppBrowser.h"
#include "BrowserDoubles.h"
#include "CEFMainWindowImpl.h"
#include "desktop/OSIntegrationManagerLinux.h"
#include "page/SelfApi.h"

#include "include/wrapper/cef_message_router.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// Takes the test page's "report:<json>" queries, which the page API declines.
class ReportHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id, const CefString& request, bool persistent,
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;

    QList<QJsonObject> reports;
};

// The one engine of the test process, composed as the program composes it:
// the renderer application registered before the application object, then
// the window shell, which starts the browser application; the page window
// shown.
class HostEngine {
public:
    static void registerRenderer(int argc, char** argv);
    static bool start(const QString& home);
    static HostEngine& get();
    static void stop();

    // Waits for the n-th report of the kind (counting from 1).
    QJsonObject waitReport(const QString& kind, int ordinal, int timeoutMs = 90000);
    int reportCount(const QString& kind) const;
    // Runs script in the main frame of the page (or of another browser).
    void run(const QString& script, CefRefPtr<CefBrowser> target = nullptr);
    CefRefPtr<CefBrowser> browser() const;
    QString cefLog() const;
    QString programLog() const;

    OSIntegrationManagerLinux desktop { nullptr, QString() };
    SelfApi api { {}, {}, nullptr, &desktop, nullptr, nullptr };
    CEFMainWindowImpl* window = nullptr;
    CefRefPtr<AppBrowser> app;
    ReportHandler reports;
    QString logsDirectory;
};
