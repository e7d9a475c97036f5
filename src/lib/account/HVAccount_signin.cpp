/*
 * Takes a sign-in from the browser to a stored, active account and switches between stored ones.
 * login only opens the page; handleUrl later gets the redirect, exchanges its code for a token,
 * fetches the user details, stores both under the account id and ends in doSwitchAccount, which
 * switchAccount uses too. The two requests that carry a token check the server's address first.
 * The active account is set in the settings by handleUrl and switchAccount, not by
 * doSwitchAccount.
 */
#include "account/HVAccount.h"

#include "account/KeychainAccess.h"
#include "account/OAuth2Client.h"
#include "account/SharedUserId.h"
#include "foundation/Constants.h"
#include "foundation/CredentialAddress.h"
#include "foundation/DesktopOpener.h"
#include "foundation/DesktopUtils.h"
#include "foundation/DownloadSession.h"
#include "foundation/JavaPreferences.h"
#include "foundation/JsonEditor.h"
#include "foundation/OwnerOnlyAccess.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

// How long a sign-in waits for the start-up read of the stored accounts.
constexpr int STORE_READ_TIMEOUT_MS = 30000;

QString authorizationHeader(const QJsonObject& token)
{
    // Filling both places in one arg call keeps a "%1" or "%2" inside a value from being taken for
    // a place to fill.
    return QStringLiteral("%1 %2").arg(
        token.value(QStringLiteral("token_type")).toString(), token.value(QStringLiteral("access_token")).toString());
}

// GETs `url` with the token into `body`; the progress is hidden.
DownloadResult getWithToken(DownloadSession& session, ProgressManager* progressManager, const QString& taskName, const QString& url,
    const QJsonObject& token, QByteArray& body)
{
    ActionProgress* progress = progressManager->createProgress(taskName, ActionProgress::HIDDEN, true);
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    const DownloadResult result = session.get(url, std::nullopt, &buffer, 0, progress, std::optional<QString>(authorizationHeader(token)));
    progress->deleteLater();
    return result;
}

// The user id is private to its owner: the node's folder and file are
// readable by the owner only. The folders are made or closed before the file
// is written (the store writes it 0600), so the value is never readable by
// others, not even briefly.
void writeEncodedJavaPreference(const QString& key, const QString& value, const QByteArray& pad)
{
    OwnerOnlyAccess::makeFolders(QFileInfo(JavaPreferences::storagePath(QUORVAN_KEY_PATH)).absolutePath());
    JavaPreferences::closeToOthers(QUORVAN_KEY_PATH);
    if (!JavaPreferences::write(QUORVAN_KEY_PATH, key, SharedUserId::encode(value, pad)))
        qCritical() << "Failed to store userid locally";
}

} // namespace

Result<void> HVAccount::login()
{
    OAuth2Client* client = m_client.load();
    if (!client) {
        qInfo() << "Sign-in is not ready yet";
        return errorResult("Sign-in is not ready yet. Try again in a moment.");
    }
    // Logged by the check; the user reads why nothing opens.
    if (!client->checkBaseUrl().ok)
        return errorResult(QStringLiteral("Sign-in was not started: its address %1 is not a secure (https) address, so the program "
                                          "does not send your sign-in there.")
                               .arg(CredentialAddress::schemeAndHost(client->getBaseUrl())));
    // handleUrl would refuse the sign-in over the same address, so the user learns of it before
    // going through the browser page.
    const Result<void> accountService = checkAccountServer(QStringLiteral("Sign-in was not started"));
    if (!accountService.ok)
        return accountService;
    // Success speaks for the opening of the page only; whether the user signs in shows when
    // handleUrl runs.
    return DesktopOpener::open(client->getAuthUrl(), DesktopOpener::Kind::WebAddress);
}

// The account service is shown the user's token: over https, or plain http
// on this machine only.
Result<void> HVAccount::checkAccountServer(const QString& outcome) const
{
    const QString server = accountServer();
    if (CredentialAddress::isAccepted(server))
        return valueResult();
    qWarning().noquote() << "Refusing the Halvorn Account service address" << CredentialAddress::schemeAndHost(server)
                         << "- not https, and not http on this machine";
    return errorResult(QStringLiteral("%1: the account service's address %2 is not a secure (https) address, so the program does not "
                                      "send your sign-in there.")
                           .arg(outcome, CredentialAddress::schemeAndHost(server)));
}

Result<QJsonObject> HVAccount::requestUserDetails(DownloadSession& session, const QJsonObject& token)
{
    OAuth2Client* client = m_client.load();
    if (!client)
        return errorResult("OAuth2 client is not yet ready");
    const Result<void> trusted = client->checkBaseUrl();
    if (!trusted.ok)
        return errorResult(trusted.error);
    const QString base = client->getBaseUrl();
    QByteArray body;
    // The details decide which account signs in: they come from the checked
    // address only, never from where a redirect points.
    const DownloadSession::RedirectsRefused noRedirects(session);
    // The guard above is a named object so that it lives through this request; an unnamed one
    // would be destroyed before the request began.
    const DownloadResult result
        = getWithToken(session, m_progressManager, QStringLiteral("Getting user details"), base + HVA_USERINFO_URL_PATH, token, body);
    if (!result.ok)
        return errorResult(QStringLiteral("Failed to fetch user details: ") + result.error());
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return errorResult(QStringLiteral("User details parse error: ") + error.errorString());
    return valueResult(document.object());
}

// The answer's body is never quoted in errors or the log: it may carry the
// user id. Failures name the HTTP status and the body's length instead.
Result<QString> HVAccount::requestOstrandUid(DownloadSession& session, const QJsonObject& token)
{
    const Result<void> trusted = checkAccountServer(QStringLiteral("The account's user id was not fetched"));
    if (!trusted.ok)
        return errorResult(trusted.error);
    QByteArray body;
    const DownloadResult result = getWithToken(
        session, m_progressManager, QStringLiteral("Getting Ostrand token"), accountServer() + HVA_UID_URL_PATH, token, body);
    // Built before the checks because two of the failures below quote it, for example as "(HTTP
    // status 500, 120 bytes of answer)"; "none" stands for a request that ended without a status.
    const QString answer = QStringLiteral("(HTTP status %1, %2 bytes of answer)")
                               .arg(result.httpStatus.has_value() ? QString::number(*result.httpStatus) : QStringLiteral("none"))
                               .arg(body.size());
    if (!result.ok)
        return errorResult(QStringLiteral("Failed to fetch Ostrand token: ") + result.error() + QLatin1Char(' ') + answer);
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return errorResult(QStringLiteral("Token parse error: ") + error.errorString());
    const QJsonObject root = document.object();
    // A successful transfer is not enough: the service also reports its outcome in the body, and a
    // missing status reads as an empty string and fails here.
    if (root.value(QStringLiteral("status")).toString() != QLatin1String("OK"))
        return errorResult(QStringLiteral("Failed to fetch Ostrand token: the status is not OK ") + answer);
    return valueResult(root.value(QStringLiteral("uid")).toString());
}

Result<void> HVAccount::doSwitchAccount(DownloadSession& session, const QJsonObject& token)
{
    // The fetch comes first, so a failure leaves the shared user id as it was. `token` is the
    // token object itself, not the store entry around it.
    const Result<QString> userId = requestOstrandUid(session, token);
    if (!userId.ok)
        return errorResult(userId.error);
    writeEncodedJavaPreference(m_userIdKey, userId.value, SharedUserId::pad(m_settingsManager->getSettings()));
    return valueResult();
}

Result<QJsonObject> HVAccount::readStoreForSignIn()
{
    // handleUrl calls this with m_storeMutex held, so getToken and logout may have to wait as
    // well, for up to the 30 seconds of the timeout.
    const Result<std::optional<QString>> stored = m_keychain->readAndWait(HVA_KEYCHAIN_KEY, STORE_READ_TIMEOUT_MS);
    if (!stored.ok)
        return errorResult(QStringLiteral("The stored accounts could not be read from the keychain: ") + stored.error);
    // No value, or an empty one, is what a first sign-in finds: the store begins empty, and only a
    // failed read is an error.
    if (!stored.value.has_value() || stored.value->isEmpty())
        return valueResult(QJsonObject());
    const Result<QJsonObject> parsed = parseJsonObject(*stored.value, QStringLiteral("HVA tokens"));
    // Text that does not parse counts as a store without accounts, and the sign-in that follows
    // writes a new store over it.
    return valueResult(parsed.ok ? parsed.value : QJsonObject());
}

Result<void> HVAccount::handleUrl(const QUrl& url)
{
    OAuth2Client* client = m_client.load();
    if (!client)
        return errorResult("OAuth client is not ready yet");
    // No code is exchanged for a sign-in that could not end: the account
    // service would be shown the token.
    const Result<void> accountService = checkAccountServer(QStringLiteral("Sign-in was refused"));
    if (!accountService.ok) {
        emit signInFailed(accountService.error);
        return accountService;
    }
    DownloadSession session(m_settingsManager);
    // Fully encoded, so that an escape in the query, such as %26 inside a value, reaches the
    // client as an escape and is not read as a separator.
    const Result<QJsonObject> token = client->exchangeCode(session, url.toString(QUrl::FullyEncoded));
    if (!token.ok) {
        qCritical().noquote() << token.error;
        // A stale or forged redirect is no outcome of the user's sign-in.
        if (token.error != OAuth2Client::INCORRECT_STATE)
            emit signInFailed(token.error);
        return errorResult(token.error);
    }
    // Needed before anything is stored, because the "sub" of the details is the key under which
    // the token is kept.
    const Result<QJsonObject> details = requestUserDetails(session, token.value);
    if (!details.ok) {
        qCritical().noquote() << details.error;
        emit signInFailed(details.error);
        return errorResult(details.error);
    }
    const QString accountId = details.value.value(QStringLiteral("sub")).toString();
    const QString fullName = details.value.value(QStringLiteral("full_name")).toString();
    {
        // One lock over read, insert and write keeps a token refresh or a second sign-in from
        // losing either one's change. The block ends before doSwitchAccount, so the lock is not
        // held during that request.
        QMutexLocker lock(&m_storeMutex);
        const Result<QJsonObject> read = readStoreForSignIn();
        if (!read.ok) {
            // Writing now would replace accounts that the keychain may hold.
            qCritical().noquote() << read.error;
            return errorResult(read.error);
        }
        QJsonObject store = read.value;
        // An account that signs in again replaces its own entry; the others stay.
        store.insert(accountId, QJsonObject { { QStringLiteral("token"), token.value }, { QStringLiteral("details"), details.value } });
        storeAccounts(store);
    }
    // The account is stored by now and remains so if this fails; the active account is then left
    // as it was.
    const Result<void> shared = doSwitchAccount(session, token.value);
    if (shared.ok) {
        m_settingsManager->updateSettings([accountId](SelfSettings& settings) { settings.setActiveHVA(accountId); });
        emit loggedIn(true, QStringLiteral("You are logged in as %1 (%2)").arg(fullName, accountId));
    } else {
        qDebug().noquote() << "Failed to log in:" << shared.error;
        emit loggedIn(false, QStringLiteral("Failed to log in. Please try again later"));
    }
    // Success in both branches: the redirect was dealt with, and a user id that could not be
    // fetched is told by loggedIn(false) alone.
    return valueResult();
}

Result<void> HVAccount::switchAccount(const QString& account)
{
    // Remembered for the way back, since the new account becomes active before its token is known
    // to work.
    const QString previous = m_settingsManager->getSettings().getActiveHVA();
    m_settingsManager->updateSettings([account](SelfSettings& settings) { settings.setActiveHVA(account); });
    DownloadSession session(m_settingsManager);
    Result<void> switched;
    // An expired token is refreshed and stored here, so a switch that fails later still leaves the
    // new token in the store.
    const Result<QJsonObject> entry = getToken(session, account);
    if (!entry.ok)
        switched = errorResult(entry.error);
    else
        switched = doSwitchAccount(session, entry.value.value(QStringLiteral("token")).toObject());
    if (!switched.ok) {
        m_settingsManager->updateSettings([previous](SelfSettings& settings) {
            // Having had no active account is restored by removing the setting, not by storing an
            // empty id: a failed switch from A to B gives A again, one from none gives none.
            if (previous.isEmpty())
                settings.removeActiveHVA();
            else
                settings.setActiveHVA(previous);
        });
    }
    return switched;
}
