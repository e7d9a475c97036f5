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
    static const QString DEFAULT_DOWNLOAD_SERVER;
    static const QString DEFAULT_INTERNAL_FEED_SERVER;

    explicit PublisherServices(const SelfSettings& settings);

    // The server of the public and thirdparty feeds and of the packages.
    QString downloadServer() const { return m_downloadServer; }
    // The server of the internal feed, reachable on the publisher's own network only.
    QString internalFeedServer() const { return m_internalFeedServer; }

    // value without trailing slashes when it is an http or https URL with a
    // host and nothing after the port; otherwise no value (empty text).
    static QString normalizeBaseUrl(const QString& value);

private:
    static QString choose(const char* variable, const QJsonValue& setting, const QString& fallback);

    QString m_downloadServer;
    QString m_internalFeedServer;
};
