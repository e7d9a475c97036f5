/*
 * Creates a session's network access manager on first use and answers its proxy credential
 * requests, comparing the stored pair with the last one seen to tell a repeated request from a
 * changed login.
 */
#include "foundation/DownloadAccessManagerHolder.h"

#include "foundation/SettingsManager.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

DownloadAccessManagerHolder::DownloadAccessManagerHolder(SettingsManager* settingsManager)
    : m_settingsManager(settingsManager)
{
}

QNetworkAccessManager* DownloadAccessManagerHolder::networkManager()
{
    // Parenting to this object requires the first call to come from the thread this object lives
    // in.
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &DownloadAccessManagerHolder::onProxyAuthenticationRequired);
    }
    return m_manager;
}

void DownloadAccessManagerHolder::onProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    const QString user = m_settingsManager->getSettings().getProxyUsername();
    const bool changed = user != m_proxyUser || m_settingsManager->getProxyPassword() != m_proxyPassword;
    if (!changed) {
        if (m_gaveUp)
            return;
        ++m_authAttempts;
        // With a limit of 3, a new pair is offered once with the count at 0 and again at 1, 2 and
        // 3; the fifth request gives up.
        if (m_authAttempts > PROXY_ATTEMPT_LIMIT) {
            qWarning() << "Exceed proxy authentication attempts limit, looks like username/password pair is incorrect";
            m_gaveUp = true;
            m_settingsManager->resetProxyPassword();
            return;
        }
    } else {
        // A removed password also counts as a change, so the next request after the removal
        // reaches the signal below.
        m_authAttempts = 0;
        m_gaveUp = false;
    }
    m_proxyUser = user;
    m_proxyPassword = m_settingsManager->getProxyPassword();

    if (!m_proxyUser.isEmpty() && !m_proxyPassword.isEmpty()) {
        qDebug().noquote() << "Using username" << m_proxyUser << "for proxy authentication";
        authenticator->setUser(m_proxyUser);
        authenticator->setPassword(m_proxyPassword);
        return;
    }
    // The authenticator stays unfilled here, so this request gets no credentials.
    qDebug() << "Proxy authentication required, but no credentials provided";
    emit m_settingsManager->proxyCredentialsRequired(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port()));
}
