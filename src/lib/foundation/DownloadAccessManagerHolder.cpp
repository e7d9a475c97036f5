#include "foundation/DownloadAccessManagerHolder.h"

#include "foundation/SettingsManager.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

DownloadAccessManagerHolder::DownloadAccessManagerHolder(SettingsManager* settingsManager)
    : settingsManager(settingsManager)
{
}

QNetworkAccessManager* DownloadAccessManagerHolder::networkManager()
{
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &DownloadAccessManagerHolder::onProxyAuthenticationRequired);
    }
    return manager;
}

void DownloadAccessManagerHolder::onProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    const QString user = settingsManager->getSettings().getProxyUsername();
    const bool changed = user != proxyUser || settingsManager->getProxyPassword() != proxyPassword;
    if (!changed) {
        if (gaveUp)
            return;
        ++authAttempts;
        if (authAttempts > PROXY_ATTEMPT_LIMIT) {
            qWarning() << "Exceed proxy authentication attempts limit, looks like username/password pair is incorrect";
            gaveUp = true;
            settingsManager->resetProxyPassword();
            return;
        }
    } else {
        authAttempts = 0;
        gaveUp = false;
    }
    proxyUser = user;
    proxyPassword = settingsManager->getProxyPassword();

    if (!proxyUser.isEmpty() && !proxyPassword.isEmpty()) {
        qDebug().noquote() << "Using username" << proxyUser << "for proxy authentication";
        authenticator->setUser(proxyUser);
        authenticator->setPassword(proxyPassword);
        return;
    }
    qDebug() << "Proxy authentication required, but no credentials provided";
    emit settingsManager->proxyCredentialsRequired(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port()));
}
