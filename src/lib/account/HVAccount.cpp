/*
 * Finds the sign-in server, keeps the tokens of the signed-in accounts in one keychain entry and
 * hands out a token that has not expired. resolveHVAConfig has to run before a token can be
 * refreshed, because it creates the client from the address getOAuthUrl picks. getToken and logout
 * hold m_storeMutex over their whole change of the store, and storeAccounts follows its keychain
 * write with the same accounts for the settings manager, so that the two stay in step.
 */
#include "account/HVAccount.h"

#include "account/KeychainAccess.h"
#include "account/OAuth2Client.h"
#include "foundation/Constants.h"
#include "foundation/CredentialAddress.h"
#include "foundation/DownloadSession.h"
#include "foundation/JavaPreferences.h"
#include "foundation/JsonEditor.h"
#include "foundation/LogText.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QMutexLocker>

#include <cmath>

namespace {

constexpr qint64 CONFIG_SIZE_LIMIT = 10240;

// Whole seconds since the epoch, 64-bit; 0 when absent or not a whole number.
qint64 expiryOf(const QJsonObject& token)
{
    const QJsonValue value = token.value(QStringLiteral("expires_at"));
    const double seconds = value.toDouble();
    // 0 lies in the past for getToken, so a token without a usable expiry is refreshed rather than
    // used. The bound stays just under 2^53, up to which a double holds every whole number
    // exactly, and keeps the cast in range; 1700000000.5 gives 0.
    if (!value.isDouble() || std::floor(seconds) != seconds || std::fabs(seconds) > 9.0e15)
        return 0;
    return static_cast<qint64>(seconds);
}

} // namespace

HVAccount::HVAccount(
    ProgressManager* progressManager, SettingsManager* settingsManager, QObject* parent, const QString& userIdKey, SecretStore* secretStore)
    : QObject(parent)
    , m_userIdKey(userIdKey)
    , m_keychain(secretStore ? new KeychainAccess(parent ? parent : this, secretStore) : new KeychainAccess(parent ? parent : this))
    , m_progressManager(progressManager)
    , m_settingsManager(settingsManager)
{
}

// Defined here, where OAuth2Client is a complete type: the unique_ptr member cannot delete it
// where the header only declares it.
HVAccount::~HVAccount() = default;

void HVAccount::prefetchStoredTokens() { m_keychain->getOrFetchFromKeychain(HVA_KEYCHAIN_KEY); }

QString HVAccount::accountServer() const { return PublisherServices(m_settingsManager->getSettings()).accountServer(); }

void HVAccount::resolveHVAConfig()
{
    if (m_client.load())
        return;
    // The client is built in full before the atomic pointer shows it to other threads, which see
    // either null or a finished client.
    m_ownedClient
        = std::make_unique<OAuth2Client>(getOAuthUrl(), HVA_OAUTH_CLIENT_ID, HVA_OAUTH_REDIRECT_URL, HVA_OAUTH_SCOPES, m_progressManager);
    m_client.store(m_ownedClient.get());
}

QString HVAccount::getOAuthUrl() const
{
    // Each way of failing, from a refused address to a document without a matching entry, is
    // logged and ends in the fallback server, so no failure reaches the caller.
    const PublisherServices services(m_settingsManager->getSettings());
    const QString configUrl = services.accountConfigUrl();
    // The document names where sign-in codes and tokens go: one that came
    // over the network in the clear may have been swapped on the way.
    if (!CredentialAddress::isAccepted(configUrl)) {
        qWarning().noquote() << "Not reading the Halvorn Account configuration from" << CredentialAddress::schemeAndHost(configUrl)
                             << "- not https, and not http on this machine";
        qWarning() << "Halvorn Account OAuth2 is not found in config, using fallback URL";
        return services.oauthFallbackServer();
    }
    DownloadSession session(m_settingsManager);
    // Plain http stays on this machine: no redirect leads it onto the network.
    if (CredentialAddress::isLoopbackHttp(QUrl(configUrl)))
        session.refuseRedirects();
    ActionProgress* progress = m_progressManager->createProgress(QStringLiteral("Getting HVA config"), ActionProgress::HIDDEN, true);
    QByteArray document;
    QBuffer buffer(&document);
    buffer.open(QIODevice::WriteOnly);
    const DownloadResult download = session.get(configUrl, std::nullopt, &buffer, CONFIG_SIZE_LIMIT, progress, std::nullopt);
    progress->deleteLater();
    if (download.ok) {
        const Result<QString> url = getOAuthUrlFromConfig(document);
        // The address inside the document has to pass the same test as the document's own: an
        // https document may still name a plain http server.
        if (url.ok && CredentialAddress::isAccepted(url.value)) {
            qInfo() << "Using" << hideUrlQuery(url.value) << "for Halvorn Account OAuth";
            return url.value;
        }
        if (url.ok)
            qWarning().noquote() << "Refusing the Halvorn Account OAuth2 address" << CredentialAddress::schemeAndHost(url.value)
                                 << "of the configuration: not https, and not http on this machine";
        else
            qWarning().noquote() << url.error;
    }
    qWarning() << "Halvorn Account OAuth2 is not found in config, using fallback URL";
    return services.oauthFallbackServer();
}

Result<QString> HVAccount::getOAuthUrlFromConfig(const QByteArray& document)
{
    QDomDocument dom;
    QString message;
    int line = 0;
    int column = 0;
    if (!dom.setContent(document, &message, &line, &column))
        return errorResult(
            QStringLiteral("Failed to parse Halvorn account config at line: %1, column: %2: %3").arg(line).arg(column).arg(message));
    const QDomNodeList urls = dom.elementsByTagName(QStringLiteral("url"));
    for (int i = 0; i < urls.size(); ++i) {
        // The first match in document order wins, at any depth. With enabled "false" on the first
        // oauth2 entry and "true" on the second, the second one's value is returned; "True" would
        // not match, since the comparison is case-sensitive.
        const QDomElement url = urls.at(i).toElement();
        if (url.attribute(QStringLiteral("type")) == QLatin1String("oauth2")
            && url.attribute(QStringLiteral("enabled")) == QLatin1String("true"))
            return valueResult(url.attribute(QStringLiteral("value")));
    }
    return errorResult("No OAuth2 URL found");
}

Result<QJsonObject> HVAccount::getJsonFromKeychainHVA()
{
    const QString stored = m_keychain->getOrFetchFromKeychain(HVA_KEYCHAIN_KEY);
    // An empty entry is an error here, while readStoreForSignIn takes it as a store without
    // accounts, because a first sign-in has to begin from nothing.
    if (stored.isEmpty())
        return errorResult(QStringLiteral("keychain %1 is empty").arg(HVA_KEYCHAIN_KEY));
    return parseJsonObject(stored, QStringLiteral("HVA tokens"));
}

QJsonArray HVAccount::getAccounts(const QJsonObject& store)
{
    // QJsonObject keeps its members in ascending order of key.
    QJsonArray accounts;
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        const QJsonValue details = it.value().toObject().value(QStringLiteral("details"));
        if (details.isObject())
            accounts.append(details);
    }
    return accounts;
}

Result<void> HVAccount::loadTokensOnStart()
{
    const Result<QJsonObject> store = getJsonFromKeychainHVA();
    if (!store.ok)
        return errorResult(store.error);
    m_settingsManager->setHVAccountsFromKeychain(getAccounts(store.value));
    return valueResult();
}

void HVAccount::storeAccounts(const QJsonObject& store)
{
    // Replaces the whole entry, so `store` has to hold every account that is to remain. Callers
    // hold m_storeMutex from their read up to this write.
    m_keychain->writeJsonNow(HVA_KEYCHAIN_KEY, store);
    m_settingsManager->setHVAccountsFromKeychain(getAccounts(store));
}

Result<QJsonObject> HVAccount::getToken(DownloadSession& session, const QString& accountId)
{
    if (accountId.isEmpty())
        return errorResult("No active Halvorn Account found");
    // Held through the network refresh as well: a second caller waits, then reads the renewed
    // token instead of sending the old refresh token again.
    QMutexLocker lock(&m_storeMutex);
    const Result<QJsonObject> read = getJsonFromKeychainHVA();
    if (!read.ok)
        return read;
    QJsonObject store = read.value;
    if (!store.contains(accountId))
        return errorResult("Halvorn Account OAuth token of the account is not found");
    QJsonObject entry = store.value(accountId).toObject();
    const QJsonObject token = entry.value(QStringLiteral("token")).toObject();
    // With expires_at 1000 the token is still handed out at second 999 and refreshed from second
    // 1000 on.
    if (expiryOf(token) > QDateTime::currentSecsSinceEpoch())
        return valueResult(entry);

    // Account ids stay out of the log.
    qDebug().noquote() << "OAuth2 access token has expired, refreshing";
    OAuth2Client* client = m_client.load();
    if (!client)
        return errorResult("OAuth2 client is not yet ready");
    const Result<QJsonObject> refreshed = client->refreshToken(session, token);
    if (!refreshed.ok)
        return errorResult(QStringLiteral("Failed to refresh Halvorn Account OAuth token ") + refreshed.error);
    QJsonObject newToken = refreshed.value;
    // A server that does not rotate refresh tokens leaves them out of the
    // answer; the stored one stays valid and is kept.
    const QString refreshToken = QStringLiteral("refresh_token");
    if (!newToken.contains(refreshToken) && token.contains(refreshToken))
        newToken.insert(refreshToken, token.value(refreshToken));
    // Only the token is replaced; the entry's details and the other accounts are written back as
    // they were read.
    entry.insert(QStringLiteral("token"), newToken);
    store.insert(accountId, entry);
    storeAccounts(store);
    return valueResult(entry);
}

void HVAccount::logout()
{
    // Waits for a running refresh, which would otherwise write its accounts back after they were
    // cleared here.
    QMutexLocker lock(&m_storeMutex);
    JavaPreferences::remove(QUORVAN_KEY_PATH, m_userIdKey);
    m_keychain->writeJsonNow(HVA_KEYCHAIN_KEY, QJsonObject());
    m_settingsManager->setHVAccountsFromKeychain(QJsonArray());
    m_settingsManager->updateSettings([](SelfSettings& settings) { settings.removeActiveHVA(); });
}
