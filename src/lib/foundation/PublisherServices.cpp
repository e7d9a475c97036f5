/*
 * Settles the base address of each publisher server once, when the object is built, and keeps it
 * for the getters. The constructor hands choose an environment variable, a setting and a built-in
 * address per server; choose takes the first of the two given values that normalizeBaseUrl
 * accepts, or else the built-in one. A refused value is logged, with the cause from
 * rejectionReason and the masked text from logForm, and the search goes on. Later changes to the
 * environment or the settings do not affect an existing object.
 */
#include "foundation/PublisherServices.h"

#include <QDebug>
#include <QJsonObject>
#include <QUrl>

const char* const PublisherServices::DOWNLOAD_SERVER_VARIABLE = "AMBREL_DOWNLOAD_SERVER";
const char* const PublisherServices::INTERNAL_FEED_SERVER_VARIABLE = "AMBREL_INTERNAL_FEED_SERVER";
const char* const PublisherServices::SUPPORT_SERVER_VARIABLE = "AMBREL_SUPPORT_SERVER";
// Addresses under the reserved ".example" domain: a build that is not given
// the publisher's real servers contacts nobody.
const QString PublisherServices::DEFAULT_DOWNLOAD_SERVER = QStringLiteral("https://download.halvorn.example");
const QString PublisherServices::DEFAULT_INTERNAL_FEED_SERVER = QStringLiteral("https://feeds.internal.halvorn.example");
const QString PublisherServices::DEFAULT_SUPPORT_SERVER = QStringLiteral("https://links.halvorn.example");
// Paths start with a slash and are appended to a base address as they are, which is why a base
// must not end in one.
const QString PublisherServices::SUPPORT_PAGE_PATH = QStringLiteral("/ambrel-app-support");
const char* const PublisherServices::ACCOUNT_SERVER_VARIABLE = "AMBREL_HVA_BASE_URL";
const char* const PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE = "AMBREL_HVA_CONFIG_SERVER";
const char* const PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE = "AMBREL_HVA_OAUTH_FALLBACK_URL";
const QString PublisherServices::DEFAULT_ACCOUNT_SERVER = QStringLiteral("https://account.halvorn.example");
const QString PublisherServices::DEFAULT_ACCOUNT_CONFIG_SERVER = QStringLiteral("https://www.halvorn.example");
const QString PublisherServices::DEFAULT_OAUTH_FALLBACK_SERVER = QStringLiteral("https://oauth.account.halvorn.example");
const QString PublisherServices::ACCOUNT_CONFIG_PATH = QStringLiteral("/config/HalvornAccount.xml");
const char* const PublisherServices::STATISTICS_CONFIG_SERVER_VARIABLE = "AMBREL_STATISTICS_CONFIG_SERVER";
const QString PublisherServices::DEFAULT_STATISTICS_CONFIG_SERVER = QStringLiteral("https://resources.halvorn.example");
const QString PublisherServices::STATISTICS_CONFIG_PATH = QStringLiteral("/storage/telvex/config/AR/borrin-v3-assistant.xml");

PublisherServices::PublisherServices(const SelfSettings& settings)
{
    // Missing or mistyped levels become empty objects, so absent settings reach choose as
    // undefined values, which it passes over without a warning.
    const QJsonObject publisher
        = settings.toJson().value(QStringLiteral("internal")).toObject().value(QStringLiteral("publisher")).toObject();
    m_downloadServer = choose(DOWNLOAD_SERVER_VARIABLE, publisher.value(QStringLiteral("download_server")), DEFAULT_DOWNLOAD_SERVER);
    m_internalFeedServer
        = choose(INTERNAL_FEED_SERVER_VARIABLE, publisher.value(QStringLiteral("internal_feed_server")), DEFAULT_INTERNAL_FEED_SERVER);
    m_supportServer = choose(SUPPORT_SERVER_VARIABLE, publisher.value(QStringLiteral("support_server")), DEFAULT_SUPPORT_SERVER);
    m_accountServer = choose(ACCOUNT_SERVER_VARIABLE, publisher.value(QStringLiteral("account_server")), DEFAULT_ACCOUNT_SERVER);
    m_accountConfigServer
        = choose(ACCOUNT_CONFIG_SERVER_VARIABLE, publisher.value(QStringLiteral("account_config_server")), DEFAULT_ACCOUNT_CONFIG_SERVER);
    m_oauthFallbackServer
        = choose(OAUTH_FALLBACK_SERVER_VARIABLE, publisher.value(QStringLiteral("oauth_fallback_server")), DEFAULT_OAUTH_FALLBACK_SERVER);
    m_statisticsConfigServer = choose(
        STATISTICS_CONFIG_SERVER_VARIABLE, publisher.value(QStringLiteral("statistics_config_server")), DEFAULT_STATISTICS_CONFIG_SERVER);
}

QString PublisherServices::normalizeBaseUrl(const QString& value)
{
    QString text = value.trimmed();
    // Removed before parsing: a final slash would count as the path "/" and get the address
    // refused below.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // Strict mode refuses malformed text that tolerant parsing would try to repair.
    const QUrl url(text, QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!url.isValid() || !web || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return QString();
    return text;
}

// Repeats the trimming and the tests of normalizeBaseUrl, so a rule added there needs its reason
// here. The first match wins: an address with both user information and a path is reported for the
// former. The closing text is reached only by a value that passes all the tests.
QString PublisherServices::rejectionReason(const QString& value)
{
    QString text = value.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("not a valid address");
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return QStringLiteral("not an http or https address");
    if (url.host().isEmpty())
        return QStringLiteral("the address names no host");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("an address with user information is not accepted (credentials do not belong in it)");
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("a base address takes no path, query or fragment");
    return QStringLiteral("not accepted");
}

// A rejected value in its log form: no user information, no query or
// fragment values (they may be credentials or tokens).
QString PublisherServices::logForm(const QString& value)
{
    // Tolerant, because the value was already refused and strict mode would leave more such values
    // unparsed.
    const QUrl url(value.trimmed(), QUrl::TolerantMode);
    // Without a scheme the parts cannot be told apart, so a text with "@" or "?" is masked whole,
    // while a plain word such as "localhost" is logged as it stands.
    if (!url.isValid() || url.scheme().isEmpty())
        return value.contains(QLatin1Char('@')) || value.contains(QLatin1Char('?')) ? QStringLiteral("***") : value;
    QUrl safe = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = safe.toString();
    // The marks show that a part was present without showing its content.
    if (!url.userInfo().isEmpty())
        text.replace(QStringLiteral("://"), QStringLiteral("://***@"));
    if (url.hasQuery())
        text += QStringLiteral("?***");
    if (url.hasFragment())
        text += QStringLiteral("#***");
    return text;
}

// An empty variable counts as unset, and a setting that is not text is passed over, both without a
// warning. The fallback is returned unchecked, so the built-in addresses must already have the
// form that normalizeBaseUrl produces.
QString PublisherServices::choose(const char* variable, const QJsonValue& setting, const QString& fallback)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (!fromEnvironment.isEmpty()) {
        const QString url = normalizeBaseUrl(fromEnvironment);
        if (!url.isEmpty())
            return url;
        qWarning().noquote() << "Ignoring" << variable << logForm(fromEnvironment) << ":" << rejectionReason(fromEnvironment);
    }
    if (setting.isString() && !setting.toString().isEmpty()) {
        const QString url = normalizeBaseUrl(setting.toString());
        if (!url.isEmpty())
            return url;
        qWarning().noquote() << "Ignoring the publisher setting" << logForm(setting.toString()) << ":"
                             << rejectionReason(setting.toString());
    }
    return fallback;
}
