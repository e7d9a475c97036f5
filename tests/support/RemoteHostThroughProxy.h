#pragma once

#include <QNetworkProxyFactory>
#include <QString>

// While it lives, requests of this process for one remote host go to a proxy
// on this machine, so that a test sees whether anything was sent there
// without ever reaching the network; every other request goes direct.
class RemoteHostThroughProxy {
public:
    RemoteHostThroughProxy(const QString& host, quint16 proxyPort);
    ~RemoteHostThroughProxy();
    RemoteHostThroughProxy(const RemoteHostThroughProxy&) = delete;
    RemoteHostThroughProxy& operator=(const RemoteHostThroughProxy&) = delete;
};
