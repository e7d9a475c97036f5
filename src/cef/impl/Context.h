#pragma once

#include "impl/TaskQueue.h"
#include "include/cef_app.h"
#include "include/cef_scheme.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

class QWebEngineProfile;

namespace cefimpl {

class BrowserImpl;
class RedirectInterceptor;
class SchemeHandler;

// The browser side of the layer, from CefInitialize to CefShutdown.
class Context : public QObject {
    Q_OBJECT
public:
    static Context* get();
    static Context* create(const CefSettings& settings, CefRefPtr<CefApp> app);
    static void destroy();

    const CefSettings& settings() const { return m_settings; }
    QWebEngineProfile* profile() const { return m_profile; }
    TaskQueue* tasks() const { return m_tasks; }
    CefRefPtr<CefBrowserProcessHandler> browserProcessHandler() const { return m_browserProcessHandler; }
    CefRefPtr<CefRenderProcessHandler> renderProcessHandler() const { return m_renderProcessHandler; }

    void addBrowser(BrowserImpl* browser);
    void removeBrowser(BrowserImpl* browser);
    QList<BrowserImpl*> browsers() const { return m_browsers; }
    // The page browser whose start origin matches the request's initiator,
    // else the first open page browser.
    BrowserImpl* browserForInitiator(const QString& publicInitiatorOrigin) const;

    bool registerFactory(const QString& scheme, const QString& domain, CefRefPtr<CefSchemeHandlerFactory> factory);
    void clearFactories();
    CefRefPtr<CefSchemeHandlerFactory> factoryFor(const QString& scheme, const QString& host) const;

    // A renderer has started (again) for some page: the renderer-side
    // handler hears OnRenderThreadCreated once per renderer.
    void ensureRenderThread();
    void renderThreadEnded() { m_renderThreadStarted = false; }

private:
    Context(const CefSettings& settings, CefRefPtr<CefApp> app);
    ~Context() override;
    void setUpEngine();

    CefSettings m_settings;
    CefRefPtr<CefApp> m_app;
    CefRefPtr<CefBrowserProcessHandler> m_browserProcessHandler;
    CefRefPtr<CefRenderProcessHandler> m_renderProcessHandler;
    TaskQueue* m_tasks = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    RedirectInterceptor* m_interceptor = nullptr;
    SchemeHandler* m_schemeHandler = nullptr;
    QList<BrowserImpl*> m_browsers;
    QMap<QString, QMap<QString, CefRefPtr<CefSchemeHandlerFactory>>> m_factories;
    bool m_renderThreadStarted = false;
};

} // namespace cefimpl
