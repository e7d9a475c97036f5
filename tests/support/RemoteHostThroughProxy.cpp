/*
 * Installs a proxy factory for the whole application that decides each query by its host name, and
 * removes it on destruction.
 */
#include "support/RemoteHostThroughProxy.h"

#include <QNetworkProxy>

namespace {

class Factory : public QNetworkProxyFactory {
public:
    Factory(const QString& host, quint16 proxyPort)
        : m_host(host)
        , m_proxyPort(proxyPort)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        // Host names do not depend on case, so a request for "EXAMPLE.org" must match
        // "example.org" too.
        if (query.peerHostName().compare(m_host, Qt::CaseInsensitive) == 0)
            return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_proxyPort) };
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    }

private:
    const QString m_host;
    const quint16 m_proxyPort;
};

} // namespace

RemoteHostThroughProxy::RemoteHostThroughProxy(const QString& host, quint16 proxyPort)
{
    // Qt owns the factory from here on and deletes it when another one, or null, is set.
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory(host, proxyPort));
}

RemoteHostThroughProxy::~RemoteHostThroughProxy() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
