#pragma once

#include "foundation/SelfSettings.h"

#include <QString>

// The base URLs (scheme, host and optional port, no path) of the publisher's
// servers. Each one is, in this order of precedence: the environment variable
// (so a developer or a test can point the program at a local publisher), the
// value under "internal"."publisher" in the settings, or the built-in address.
// The variables deliberately avoid the "HALVORN_AMBREL_" prefix: variables
// with that prefix are restored into the environment of launched tools.
class PublisherServices {
public:
    static const char* const DOWNLOAD_SERVER_VARIABLE;
    static const char* const INTERNAL_FEED_SERVER_VARIABLE;
    static const char* const SUPPORT_SERVER_VARIABLE;
    static const QString DEFAULT_DOWNLOAD_SERVER;
    static const QString DEFAULT_INTERNAL_FEED_SERVER;
    static const QString DEFAULT_SUPPORT_SERVER;
    static const QString SUPPORT_PAGE_PATH;
    static const char* const ACCOUNT_SERVER_VARIABLE;
    static const char* const ACCOUNT_CONFIG_SERVER_VARIABLE;
    static const char* const OAUTH_FALLBACK_SERVER_VARIABLE;
    static const QString DEFAULT_ACCOUNT_SERVER;
    static const QString DEFAULT_ACCOUNT_CONFIG_SERVER;
    static const QString DEFAULT_OAUTH_FALLBACK_SERVER;
    static const QString ACCOUNT_CONFIG_PATH;
    static const char* const STATISTICS_CONFIG_SERVER_VARIABLE;
    static const QString DEFAULT_STATISTICS_CONFIG_SERVER;
    static const QString STATISTICS_CONFIG_PATH;

    explicit PublisherServices(const SelfSettings& settings);

    // The server of the public and thirdparty feeds and of the packages.
    QString downloadServer() const { return m_downloadServer; }
    // The server of the internal feed, reachable on the publisher's own network only.
    QString internalFeedServer() const { return m_internalFeedServer; }
    // The publisher's support page that the feedback commands open, on the
    // short-link server that is "support_server" in the settings.
    QString supportPage() const { return m_supportServer + SUPPORT_PAGE_PATH; }

    // value without trailing slashes when it is an http or https URL with a
    // host and nothing after the port; otherwise no value (empty text).
    static QString normalizeBaseUrl(const QString& value);

    // Why a value that normalizeBaseUrl refuses is refused, in words for the log.
    static QString rejectionReason(const QString& value);
    // A refused value as the log shows it: user information and query or
    // fragment values masked.
    static QString logForm(const QString& value);

    // The account service (user id), "account_server" in the settings.
    QString accountServer() const { return m_accountServer; }
    // The account configuration document on the publisher's web site, whose
    // server is "account_config_server" in the settings.
    QString accountConfigUrl() const { return m_accountConfigServer + ACCOUNT_CONFIG_PATH; }
    // The sign-in server used when the configuration names none,
    // "oauth_fallback_server" in the settings.
    QString oauthFallbackServer() const { return m_oauthFallbackServer; }
    // The remote statistics configuration, whose server is
    // "statistics_config_server" in the settings.
    QString statisticsConfigUrl() const { return m_statisticsConfigServer + STATISTICS_CONFIG_PATH; }

private:
    static QString choose(const char* variable, const QJsonValue& setting, const QString& fallback);

    QString m_downloadServer;
    QString m_internalFeedServer;
    QString m_supportServer;
    QString m_accountServer;
    QString m_accountConfigServer;
    QString m_oauthFallbackServer;
    QString m_statisticsConfigServer;
};
