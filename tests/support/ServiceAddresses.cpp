#include "ServiceAddresses.h"

#include "foundation/PublisherServices.h"

void pointServicesAt(QProcessEnvironment& environment, const QString& server)
{
    for (const char* name : { PublisherServices::DOWNLOAD_SERVER_VARIABLE, PublisherServices::INTERNAL_FEED_SERVER_VARIABLE,
             PublisherServices::SUPPORT_SERVER_VARIABLE, PublisherServices::ACCOUNT_SERVER_VARIABLE,
             PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE, PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE,
             PublisherServices::STATISTICS_CONFIG_SERVER_VARIABLE })
        environment.insert(QString::fromLatin1(name), server);
}

// The discard port, on which nothing listens here (other tests use it for
// an address that refuses too).
QString unansweredLocalServer() { return QStringLiteral("http://127.0.0.1:9"); }
