#pragma once

#include "include/cef_client.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

namespace cefimpl {

// Drives one resource handler for one engine request: Open or
// ProcessRequest, then the headers, then ReadResponse until the end, then
// the reply. A handler may continue later through its callback, from any
// thread; the steps always run on the main thread.
class ResourceJob : public QObject {
    Q_OBJECT
public:
    explicit ResourceJob(QWebEngineUrlRequestJob* job);
    ~ResourceJob() override;
    void start();

    // From the handler's callback.
    void resume();
    void cancel();

private:
    enum class Stage { Opening, Reading, Done };
    void headersReady();
    void readBody();
    void fail(QWebEngineUrlRequestJob::Error error, URLRequestStatus status);
    void complete(URLRequestStatus status);

    QPointer<QWebEngineUrlRequestJob> m_job;
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    CefRefPtr<CefRequest> m_request;
    CefRefPtr<CefResponse> m_response;
    CefRefPtr<CefResourceRequestHandler> m_requestHandler;
    CefRefPtr<CefResourceHandler> m_handler;
    CefRefPtr<CefCallback> m_callback;
    Stage m_stage = Stage::Opening;
    int64 m_length = -1;
    QByteArray m_body;
};

} // namespace cefimpl
