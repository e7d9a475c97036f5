#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace cefimpl {

// Sends requests of a program scheme that the engine keeps for itself
// ("qrc://...") to the engine-side name the layer serves it under.
class RedirectInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

} // namespace cefimpl
