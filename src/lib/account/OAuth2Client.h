#pragma once

#include "foundation/Result.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

class DownloadSession;
class ProgressManager;

// The authorization-code flow with PKCE (challenge method S256) against the
// account server: the sign-in address for the browser, the check of the
// redirect that comes back, the code exchange and the refresh of a token.
// Tokens are not kept here; the account object stores them.
class OAuth2Client {
public:
    // An ordered form, sent in ascending order of field names.
    using Form = QMap<QString, QString>;

    // The failure of a redirect that belongs to no sign-in of this run.
    static const QString INCORRECT_STATE;

    OAuth2Client(const QString& baseUrl, const QString& clientId, const QString& redirectUri, const QStringList& scopes,
        ProgressManager* progressManager);
    virtual ~OAuth2Client() = default;

    QString getBaseUrl() const { return m_baseUrl; }
    // Codes, verifiers and tokens go only to an https server, or to plain
    // http on this machine; any other base is refused (and logged) before a
    // request or a sign-in starts.
    Result<void> checkBaseUrl() const;

    // The authorization address of a new sign-in; replaces the state and the
    // verifier of any earlier one.
    QString getAuthUrl();
    void newState();
    // Makes a new code verifier and returns its challenge.
    QString newCodeVerifier();

    // Checks the redirect of the latest sign-in and exchanges its code for a
    // token object ("expires_in" turned into "expires_at").
    Result<QJsonObject> exchangeCode(DownloadSession& session, const QString& redirectUrl);
    Result<QJsonObject> refreshToken(DownloadSession& session, const QJsonObject& token);
    Result<QJsonObject> requestToken(DownloadSession& session, const Form& form);
    virtual Result<QJsonObject> makeHttpRequest(DownloadSession& session, const QString& url, const Form& form);

    // The challenge of a verifier: unpadded Base64url of its SHA-256.
    static QString challengeOf(const QString& verifier);

private:
    // The verifier of the sign-in whose state `received` is, with the state
    // renewed; an error when it is not the current sign-in's state.
    Result<QString> takeVerifierFor(const QString& received);

    mutable QMutex m_mutex;
    QString m_state;
    QString m_codeVerifier;
    const QString m_baseUrl;
    const QString m_clientId;
    const QString m_redirectUri;
    const QString m_scope;
    ProgressManager* const m_progressManager;
};
