#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace cefimpl {

// Serves every request of the program's schemes through the page client's
// resource-request handler or the scheme's handler factory.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace cefimpl
