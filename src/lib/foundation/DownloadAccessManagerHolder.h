#pragma once

#include <QObject>
#include <QString>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;
class SettingsManager;

// Owns the one network access manager of a download session, made in the
// thread of the first request, and answers the proxy's requests for
// credentials from the settings and the keychain, with an attempt limit.
class DownloadAccessManagerHolder : public QObject {
    Q_OBJECT
public:
    static constexpr int PROXY_ATTEMPT_LIMIT = 3;

    explicit DownloadAccessManagerHolder(SettingsManager* settingsManager);

    QNetworkAccessManager* networkManager();

private:
    void onProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

    SettingsManager* m_settingsManager;
    QNetworkAccessManager* m_manager = nullptr;
    QString m_proxyUser;
    QString m_proxyPassword;
    int m_authAttempts = 0;
    // Set once the limit was passed: the stored password is being removed
    // (which takes effect later, on another thread), so the same pair is
    // neither offered nor reported again.
    bool m_gaveUp = false;
};
