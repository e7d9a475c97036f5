/*
 * Judges addresses by scheme and host alone; both isAccepted() forms come down to one rule, with
 * the loopback test deciding for plain http.
 */
#include "foundation/CredentialAddress.h"

#include <QHostAddress>

namespace CredentialAddress {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isLoopbackHttp(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()); }

bool isAccepted(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https") || isLoopbackHttp(url);
}

// Strict mode makes a malformed text invalid, and so refused, where the default mode would try to
// repair it.
bool isAccepted(const QString& url) { return isAccepted(QUrl(url, QUrl::StrictMode)); }

QString schemeAndHost(const QString& url)
{
    const QUrl parsed(url);
    return parsed.scheme() + QStringLiteral("://") + parsed.host();
}

} // namespace CredentialAddress
