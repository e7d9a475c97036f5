#pragma once

#include "include/cef_app.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

namespace cefimpl {

// A custom scheme as the program names it and as the engine serves it. The
// engine keeps some names for itself ("qrc"); those are served under an
// internal name and requests for the public name are redirected to it.
struct RegisteredScheme {
    QString publicName;
    QString engineName;
    int options = 0;
};

// What CefExecuteProcess learnt in this process: the renderer-side
// application and the custom schemes.
class ProcessState {
public:
    static ProcessState& instance();

    CefRefPtr<CefApp> rendererApp() const;
    void setRendererApp(CefRefPtr<CefApp> app);
    void clearRendererApp();

    bool addScheme(const RegisteredScheme& scheme);
    QList<RegisteredScheme> schemes() const;
    bool isPublicScheme(const QString& name) const;

    // "x-qrc://ui/a" -> "qrc://ui/a"; URLs of other schemes unchanged.
    QString toPublicUrl(const QUrl& engineUrl) const;
    // "qrc://ui/a" -> "x-qrc://ui/a"; URLs of other schemes unchanged.
    QUrl toEngineUrl(const QString& publicUrl) const;

private:
    mutable QMutex m_mutex;
    CefRefPtr<CefApp> m_rendererApp;
    QList<RegisteredScheme> m_schemes;
};

// "scheme://host:port" of a URL, lower case; empty for URLs without a host.
QString originOf(const QString& url);

} // namespace cefimpl
