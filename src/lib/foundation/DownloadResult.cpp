/*
 * Keeps the outcome of an HTTP exchange consistent while it is recorded, then turns it into words
 * for a user. The recording methods share ok, errorMessage and localFailure: the first failure
 * locks the result, and only a cancellation replaces it. The wording is derived afterwards from
 * those fields, the HTTP status and the network code, by a chain of checks whose order decides
 * which cause is named.
 */
#include "foundation/DownloadResult.h"

#include <QNetworkReply>
#include <QUrl>

namespace {

// "host:port", or the host alone for an address without a port.
QString serverOf(const QUrl& url)
{
    const QString host = url.host();
    return url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

// What the network layer's code means, for the failures a user can act on;
// empty for the others.
QString networkProblem(int code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("no such server");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("no answer");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("the network is not available");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("no secure connection could be made");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("the proxy did not let the connection through");
    // Also reached by codes that problemForUser words itself further down, such as too many
    // redirects or a closed connection.
    default:
        return QString();
    }
}

} // namespace

bool DownloadResult::tryFail(const QString& text)
{
    if (!ok)
        return false;
    ok = false;
    errorMessage = text;
    return true;
}

bool DownloadResult::failLocally(LocalFailure failure, const QString& text)
{
    // The kind is stored only when the text was accepted, so localFailure never describes a
    // different failure than errorMessage.
    if (!tryFail(text))
        return false;
    localFailure = failure;
    return true;
}

void DownloadResult::cancelled()
{
    ok = false;
    errorMessage = QStringLiteral("Operation cancelled");
    // Clears a kind left by an earlier failure, which would otherwise be reported in place of the
    // cancellation.
    localFailure = LocalFailure::NONE;
}

QString DownloadResult::sizeLimitText(qint64 limit) { return QStringLiteral("File size exceeds limit %1 bytes").arg(limit); }

QString DownloadResult::problemForUser(const QUrl& url) const
{
    const QString server = serverOf(url);
    if (localFailure == LocalFailure::SIZE_LIMIT)
        return QStringLiteral("the download was larger than announced");
    if (localFailure == LocalFailure::WRITE)
        return QStringLiteral("the download could not be written to disk");
    if (errorMessage == QLatin1String("Connection timeout"))
        return QStringLiteral("the download server %1 stopped answering").arg(server);
    // Tested before the network code because Qt also reports error statuses as network errors. A
    // 404 with a blank phrase gives "the server answered 404", without a trailing space.
    if (httpStatus.has_value() && *httpStatus >= 400) {
        const QString phrase = reasonPhrase.value_or(QString()).trimmed();
        return QStringLiteral("the server answered %1").arg(*httpStatus) + (phrase.isEmpty() ? QString() : QLatin1Char(' ') + phrase);
    }
    const QString network = networkProblem(networkError);
    if (!network.isEmpty())
        return QStringLiteral("could not reach the download server %1: %2").arg(server, network);
    // The text is compared too, since DownloadSession::run stops a redirect chain it follows
    // itself with this text and sets no network code.
    if (networkError == QNetworkReply::TooManyRedirectsError || errorMessage == QLatin1String("Too many redirects"))
        return QStringLiteral("the download server %1 redirected the request in a loop").arg(server);
    if (networkError == QNetworkReply::RemoteHostClosedError || errorMessage == QLatin1String("Connection closed"))
        return QStringLiteral("the download server %1 closed the connection before the end").arg(server);
    return QStringLiteral("the download from %1 failed (%2)").arg(server, errorMessage);
}

QString DownloadResult::failureSentence(const QString& whatFailed, const QString& problem)
{
    // "could not reach the server" becomes "Could not reach the server" and whatFailed is dropped;
    // other problems follow whatFailed after a colon.
    if (problem.startsWith(QLatin1String("could not ")))
        return QLatin1Char('C') + problem.mid(1);
    return whatFailed + QStringLiteral(": ") + problem;
}
