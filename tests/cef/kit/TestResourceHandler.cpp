/*
 * Answers a request from memory: ProcessRequest loads the whole body, GetResponseHeaders announces
 * its type and length, and ReadResponse then copies it out in pieces. The factory makes a new
 * handler for each request, so body and read position are not shared.
 */
#include "TestResourceHandler.h"

#include "feeds/ApplicationIconHolder.h"

#include <QFile>

#include <cstring>

// Case-sensitive match on the ending; a name with no listed ending counts as HTML.
QString TestResourceHandler::GetMimeType(const QString& name)
{
    if (name.endsWith(QLatin1String(".svg")))
        return QStringLiteral("image/svg+xml");
    if (name.endsWith(QLatin1String(".js")))
        return QStringLiteral("text/javascript");
    if (name.endsWith(QLatin1String(".json")))
        return QStringLiteral("application/json");
    if (name.endsWith(QLatin1String(".css")))
        return QStringLiteral("text/css");
    return QStringLiteral("text/html");
}

bool TestResourceHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
{
    QString url = QString::fromStdString(request->GetURL().ToString());
    if (url.startsWith(QLatin1String("qrc://icon/"))) {
        const int query = url.indexOf(QLatin1Char('?'));
        if (query >= 0)
            url = url.left(query);
        const IconInfo icon = ApplicationIconHolder::getInstance().getIcon(url);
        // An unknown id yields an empty IconInfo with size 0, which falls through to the final
        // false.
        if (icon.size > 0) {
            m_mimeType = QString::fromStdString(icon.mimeType);
            m_body = icon.data;
            m_length = icon.size;
            m_position = 0;
            callback->Continue();
            return true;
        }
    }
    if (url.startsWith(QLatin1String("qrc://ui/"))) {
        QString name = QStringLiteral(":/") + url.mid(9);
        if (name == QLatin1String(":/"))
            name = QStringLiteral(":/index.html");
        QFile file(name);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return false;
        m_body = file.readAll();
        m_length = m_body.size();
        m_mimeType = GetMimeType(name);
        m_position = 0;
        callback->Continue();
        return true;
    }
    return false;
}

void TestResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length, CefString& redirectUrl)
{
    (void)redirectUrl;
    response->SetMimeType(CefString(m_mimeType.toStdString()));
    // Always 200, because ProcessRequest has already returned false for anything it could not
    // load.
    response->SetStatus(200);
    response_length = m_length;
}

bool TestResourceHandler::ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback)
{
    (void)callback;
    bytes_read = 0;
    if (static_cast<int64>(m_position) >= m_length)
        return false;
    // With a body of 10 bytes and a buffer of 4, the calls copy 4, 4 and 2 bytes; the next one
    // returns false with bytes_read at 0, which ends the response.
    const int64 n = std::min<int64>(bytes_to_read, m_length - static_cast<int64>(m_position));
    std::memcpy(data_out, m_body.constData() + m_position, static_cast<size_t>(n));
    m_position += static_cast<uint64_t>(n);
    bytes_read = static_cast<int>(n);
    return true;
}

CefRefPtr<CefResourceHandler> TestSchemeFactory::Create(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& scheme_name, CefRefPtr<CefRequest> request)
{
    (void)browser;
    (void)frame;
    (void)scheme_name;
    (void)request;
    return new TestResourceHandler();
}
