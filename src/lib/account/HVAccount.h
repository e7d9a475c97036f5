#pragma once

#include "foundation/Result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class DownloadSession;
class KeychainAccess;
class OAuth2Client;
class ProgressManager;
class SecretStore;
class SettingsManager;

// The user's account: where the sign-in server is, the tokens and details of
// every account signed in on this machine (one keychain entry), the account
// list for the page, a valid token on request, sign-in through the browser,
// the user id shared with the IDEs and the switch between accounts.
//
// The page-facing operations are virtual so that their callers can be tested
// against recording doubles.
class HVAccount : public QObject {
    Q_OBJECT
public:
    // `userIdKey` names the shared user id in the Java preferences. Tokens go
    // to the desktop keychain, or to `secretStore` when one is given (it must
    // outlive this object).
    HVAccount(ProgressManager* progressManager, SettingsManager* settingsManager, QObject* parent, const QString& userIdKey,
        SecretStore* secretStore = nullptr);
    ~HVAccount() override;

    // Starts the keychain's read of the stored tokens, for the start-up load
    // to find them. The keychain may start a service of the desktop (a
    // keyring daemon): the program asks only once the user has accepted the
    // agreement.
    void prefetchStoredTokens();

    // Opens the sign-in page in the browser; the outcome arrives as loggedIn.
    // Fails, in words for the user, when the program refuses to start the
    // sign-in (not set up yet, or an address it does not trust) or the
    // desktop has no browser; waits a moment for the browser's start
    // (DesktopOpener), so it is called from a worker.
    virtual Result<void> login();
    // Signs every account out on this machine.
    virtual void logout();
    // Makes another stored account active; blocks on the network.
    virtual Result<void> switchAccount(const QString& account);
    // Finishes a sign-in from its redirect address; blocks on the network.
    Result<void> handleUrl(const QUrl& url);

    // Creates the sign-in client from the configuration document; once.
    void resolveHVAConfig();
    Result<void> loadTokensOnStart();
    // The sign-in server named by the configuration document, or the fallback.
    QString getOAuthUrl() const;
    static Result<QString> getOAuthUrlFromConfig(const QByteArray& document);

    // The token store: account id -> {"token", "details"}.
    Result<QJsonObject> getJsonFromKeychainHVA();
    // The "details" of the stored accounts in ascending order of account id.
    static QJsonArray getAccounts(const QJsonObject& store);
    // The account's entry, its token refreshed when it has expired.
    Result<QJsonObject> getToken(DownloadSession& session, const QString& accountId);

    Result<QJsonObject> requestUserDetails(DownloadSession& session, const QJsonObject& token);
    Result<QString> requestOstrandUid(DownloadSession& session, const QJsonObject& token);
    // Fetches the account's user id and shares it with the IDEs.
    Result<void> doSwitchAccount(DownloadSession& session, const QJsonObject& token);

    // Null until resolveHVAConfig has run.
    OAuth2Client* oauthClient() const { return m_client.load(); }

signals:
    void loggedIn(bool success, QString message);
    // A redirect of this run's sign-in whose token or user details could not
    // be had. The caller of handleUrl reports the failure as well: this one
    // is for the page, which waits for the sign-in's outcome.
    void signInFailed(QString message);

private:
    // The stored accounts for a sign-in, which must not lose accounts whose
    // keychain read has not finished yet: waits for that read.
    Result<QJsonObject> readStoreForSignIn();
    void storeAccounts(const QJsonObject& store);
    QString accountServer() const;
    // Whether the account service may be shown a token; else a sentence for
    // the account area that begins with `outcome`.
    Result<void> checkAccountServer(const QString& outcome) const;

    const QString m_userIdKey;
    KeychainAccess* const m_keychain;
    std::atomic<OAuth2Client*> m_client { nullptr };
    std::unique_ptr<OAuth2Client> m_ownedClient;
    ProgressManager* const m_progressManager;
    SettingsManager* const m_settingsManager;
    // Serialises the read-change-write of the token store.
    QMutex m_storeMutex;
};
