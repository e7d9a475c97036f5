/*
 * Answers a request in two stages. ProcessRequest picks the source by the prefix of the address
 * and fills the body, length, media type and position; GetResponseHeaders and ReadResponse then
 * only hand out what was filled. The position is the one value that changes while the body is
 * read, so one object serves one response.
 */
#include "ResourceHandler.h"

#include "feeds/ApplicationIconHolder.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {
const QLatin1String iconPrefix("qrc://icon/");
const QLatin1String pagePrefix("qrc://ui/");
} // namespace

QString ResourceHandler::GetMimeType(const QString& name)
{
    // The engine renders no SVG image served as "image/svg", and applies no
    // style sheet served as "text/html".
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

bool ResourceHandler::ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)
{
    QString url = QString::fromStdString(request->GetURL().ToString());
    bool served = false;
    if (url.startsWith(iconPrefix)) {
        // The registry is asked with the whole address, prefix included, so a query such as "?v=2"
        // has to go first or the icon would not be found.
        const int query = url.indexOf(QLatin1Char('?'));
        if (query >= 0)
            url.truncate(query);
        served = serveIcon(url);
    }
    if (!served && url.startsWith(pagePrefix))
        served = servePageResource(url);
    // The body is in memory by now, so the headers are ready and CEF may be told before this
    // method returns. Returning false cancels the request.
    if (served)
        callback->Continue();
    return served;
}

bool ResourceHandler::serveIcon(const QString& id)
{
    const IconInfo icon = ApplicationIconHolder::getInstance().getIcon(id);
    if (icon.size <= 0)
        return false;
    m_mimeType = QString::fromStdString(icon.mimeType);
    m_body = icon.data;
    m_length = icon.size;
    m_position = 0;
    return true;
}

bool ResourceHandler::servePageResource(const QString& url)
{
    QString name = QStringLiteral(":/") + url.mid(pagePrefix.size());
    if (name == QLatin1String(":/"))
        name = QStringLiteral(":/index.html");
    QFile resource(name);
    if (!resource.exists())
        return false;
    // Built-in resources are always readable once they exist.
    resource.open(QIODevice::ReadOnly);
    m_length = resource.size();
    m_mimeType = GetMimeType(name);
    m_body = resource.readAll();
    resource.close();
    m_position = 0;
    return true;
}

void ResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64& response_length, CefString& redirectUrl)
{
    (void)redirectUrl;
    response->SetMimeType(CefString(m_mimeType.toStdString()));
    response->SetStatus(200);
    response_length = m_length;
}

bool ResourceHandler::ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback)
{
    (void)callback;
    bytes_read = 0;
    // False with no bytes read marks the end of the response.
    if (m_position >= static_cast<std::uint64_t>(m_length))
        return false;
    const std::uint64_t rest = static_cast<std::uint64_t>(m_length) - m_position;
    // A body of 100000 bytes read 65536 at a time goes out as 65536, then 34464, and the third
    // call ends it. A negative request counts as 0, which keeps the unsigned cast from making it
    // huge.
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(bytes_to_read, 0)), rest);
    std::memcpy(data_out, m_body.constData() + m_position, static_cast<size_t>(count));
    m_position += count;
    bytes_read = static_cast<int>(count);
    return true;
}

void ResourceHandler::Cancel() { }
