#include "foundation/PublisherServices.h"

#include <QDebug>
#include <QJsonObject>
#include <QUrl>

const char* const PublisherServices::DOWNLOAD_SERVER_VARIABLE = "AMBREL_DOWNLOAD_SERVER";
const char* const PublisherServices::INTERNAL_FEED_SERVER_VARIABLE = "AMBREL_INTERNAL_FEED_SERVER";
// Addresses under the reserved ".example" domain: a build that is not given
// the publisher's real servers contacts nobody.
const QString PublisherServices::DEFAULT_DOWNLOAD_SERVER = QStringLiteral("https://download.halvorn.example");
const QString PublisherServices::DEFAULT_INTERNAL_FEED_SERVER = QStringLiteral("https://feeds.internal.halvorn.example");

PublisherServices::PublisherServices(const SelfSettings& settings)
{
    const QJsonObject publisher
        = settings.toJson().value(QStringLiteral("internal")).toObject().value(QStringLiteral("publisher")).toObject();
    m_downloadServer = choose(DOWNLOAD_SERVER_VARIABLE, publisher.value(QStringLiteral("download_server")), DEFAULT_DOWNLOAD_SERVER);
    m_internalFeedServer
        = choose(INTERNAL_FEED_SERVER_VARIABLE, publisher.value(QStringLiteral("internal_feed_server")), DEFAULT_INTERNAL_FEED_SERVER);
}

QString PublisherServices::normalizeBaseUrl(const QString& value)
{
    QString text = value.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!url.isValid() || !web || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return QString();
    return text;
}

QString PublisherServices::choose(const char* variable, const QJsonValue& setting, const QString& fallback)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (!fromEnvironment.isEmpty()) {
        const QString url = normalizeBaseUrl(fromEnvironment);
        if (!url.isEmpty())
            return url;
        qWarning() << "Ignoring" << variable << fromEnvironment << ": not an http or https base URL";
    }
    if (setting.isString() && !setting.toString().isEmpty()) {
        const QString url = normalizeBaseUrl(setting.toString());
        if (!url.isEmpty())
            return url;
        qWarning() << "Ignoring the publisher setting" << setting.toString() << ": not an http or https base URL";
    }
    return fallback;
}
