/*
 * Declares the handler that serves one request from a body held in memory, and the factory that
 * creates such handlers for CEF. The fields are filled by ProcessRequest and read by the later
 * callbacks.
 */
#pragma once

#include "include/cef_resource_handler.h"
#include "include/cef_scheme.h"

#include <QByteArray>
#include <QString>

// Serves "qrc://ui/<name>" from the Qt resources and "qrc://icon/<id>" from
// the icon registry, the way the program's page scheme does.
class TestResourceHandler : public CefResourceHandler {
public:
    static QString GetMimeType(const QString& name);

    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length, CefString& redirectUrl) override;
    bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) override;
    void Cancel() override { }

private:
    QByteArray m_body;
    // Offset of the next byte to copy; it grows up to m_length and goes back to 0 when a body is
    // loaded.
    uint64_t m_position = 0;
    int64 m_length = 0;
    QString m_mimeType;
    IMPLEMENT_REFCOUNTING(TestResourceHandler);
};

class TestSchemeFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

private:
    IMPLEMENT_REFCOUNTING(TestSchemeFactory);
};
