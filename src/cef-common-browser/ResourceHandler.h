#pragma once

#include "include/cef_resource_handler.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Serves one request of the page scheme: "qrc://ui/<name>" from the built-in
// resources (":/<name>", ":/index.html" for the bare address) and
// "qrc://icon/<sha-256>" from the icon registry. The whole body is read into
// memory when the request is processed and handed out in chunks.
class ResourceHandler : public CefResourceHandler {
public:
    ResourceHandler() = default;

    // The media type a resource is served with, by the ending of its name.
    static QString GetMimeType(const QString& name);

    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length, CefString& redirectUrl) override;
    bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) override;
    void Cancel() override;

private:
    bool serveIcon(const QString& id);
    bool servePageResource(const QString& url);

    QByteArray m_body;
    std::uint64_t m_position = 0;
    int64 m_length = 0;
    QString m_mimeType;
    IMPLEMENT_REFCOUNTING(ResourceHandler);
};
