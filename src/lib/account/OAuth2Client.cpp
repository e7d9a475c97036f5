#include "account/OAuth2Client.h"

#include "foundation/CredentialAddress.h"

#include "foundation/DownloadSession.h"
#include "foundation/JsonEditor.h"
#include "foundation/ProgressManager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

const QString OAuth2Client::INCORRECT_STATE = QStringLiteral("Incorrect OAuth2 state provided");

namespace {

const QString OAUTH_PATH = QStringLiteral("/oauth2");
constexpr int VERIFIER_BYTES = 64;

QByteArray base64Url(const QByteArray& bytes) { return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals); }

// Compares in time that depends on the lengths only, so that the answer time
// tells nothing about how much of a guessed state was right.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// A query value in its percent-encoded form: besides the unreserved
// characters only ":" and "/", which a query may hold as they are, stay.
QString queryValueText(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value, ":/")); }

// The first value of `name`, decoded; "+" in the query counts as a space.
QString queryValue(const QUrlQuery& query, const QString& name) { return query.queryItemValue(name, QUrl::FullyDecoded); }

} // namespace

OAuth2Client::OAuth2Client(const QString& baseUrl, const QString& clientId, const QString& redirectUri, const QStringList& scopes,
    ProgressManager* progressManager)
    : m_baseUrl(baseUrl)
    , m_clientId(clientId)
    , m_redirectUri(redirectUri)
    , m_scope(scopes.join(QLatin1Char(' ')))
    , m_progressManager(progressManager)
{
}

void OAuth2Client::newState()
{
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QMutexLocker lock(&m_mutex);
    m_state = state;
}

QString OAuth2Client::newCodeVerifier()
{
    // The system generator draws from the operating system's entropy source.
    QByteArray random(VERIFIER_BYTES, Qt::Uninitialized);
    for (int i = 0; i < VERIFIER_BYTES; ++i)
        random[i] = static_cast<char>(QRandomGenerator::system()->generate() & 0xFF);
    const QString verifier = QString::fromLatin1(base64Url(random));
    {
        QMutexLocker lock(&m_mutex);
        m_codeVerifier = verifier;
    }
    return challengeOf(verifier);
}

QString OAuth2Client::challengeOf(const QString& verifier)
{
    return QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

QString OAuth2Client::getAuthUrl()
{
    newState();
    const QString challenge = newCodeVerifier();
    QString state;
    {
        QMutexLocker lock(&m_mutex);
        state = m_state;
    }
    // Every value percent-encoded: the scope's blanks, and whatever a client id
    // or redirect address holds, stay inside their own parameter.
    return QStringLiteral("%1%2/auth?client_id=%3&redirect_uri=%4&response_type=code&state=%5&scope=%6&code_challenge=%7"
                          "&code_challenge_method=S256")
        .arg(m_baseUrl, OAUTH_PATH, queryValueText(m_clientId), queryValueText(m_redirectUri), queryValueText(state),
            queryValueText(m_scope), queryValueText(challenge));
}

Result<QString> OAuth2Client::takeVerifierFor(const QString& received)
{
    QMutexLocker lock(&m_mutex);
    // An empty state on either side means no sign-in of this run is waiting
    // for this redirect.
    if (m_state.isEmpty() || received.isEmpty() || !equalInConstantTime(received.toUtf8(), m_state.toUtf8()))
        return errorResult(INCORRECT_STATE);
    // A new state at once: the same redirect can never be exchanged twice.
    m_state = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return valueResult(m_codeVerifier);
}

Result<QJsonObject> OAuth2Client::exchangeCode(DownloadSession& session, const QString& redirectUrl)
{
    // Values are decoded after the query is split, so an encoded "&" or "="
    // stays in its value; a "+" is a space, as browsers send forms.
    QUrlQuery query;
    query.setQuery(QUrl(redirectUrl).query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QStringLiteral("%20")));
    const Result<QString> verifier = takeVerifierFor(queryValue(query, QStringLiteral("state")));
    if (!verifier.ok) {
        qCritical().noquote() << verifier.error;
        return errorResult(verifier.error);
    }
    if (!queryValue(query, QStringLiteral("error")).isEmpty())
        return errorResult(queryValue(query, QStringLiteral("error_description")) + QStringLiteral(": ")
            + queryValue(query, QStringLiteral("error_hint")));

    QString renewedState;
    {
        QMutexLocker lock(&m_mutex);
        renewedState = m_state;
    }
    const Form form { { QStringLiteral("client_id"), m_clientId }, { QStringLiteral("code"), queryValue(query, QStringLiteral("code")) },
        { QStringLiteral("code_verifier"), verifier.value }, { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("redirect_uri"), m_redirectUri }, { QStringLiteral("state"), renewedState } };
    return requestToken(session, form);
}

Result<QJsonObject> OAuth2Client::refreshToken(DownloadSession& session, const QJsonObject& token)
{
    const Form form { { QStringLiteral("client_id"), m_clientId }, { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), token.value(QStringLiteral("refresh_token")).toString() } };
    return requestToken(session, form);
}

Result<void> OAuth2Client::checkBaseUrl() const
{
    if (CredentialAddress::isAccepted(m_baseUrl))
        return valueResult();
    const QString message = QStringLiteral("Refusing the Halvorn Account sign-in address ") + CredentialAddress::schemeAndHost(m_baseUrl)
        + QStringLiteral(": not https, and not http on this machine");
    qWarning().noquote() << message;
    return errorResult(message);
}

Result<QJsonObject> OAuth2Client::requestToken(DownloadSession& session, const Form& form)
{
    const Result<void> trusted = checkBaseUrl();
    if (!trusted.ok)
        return errorResult(trusted.error);
    Result<QJsonObject> answer = makeHttpRequest(session, m_baseUrl + OAUTH_PATH + QStringLiteral("/token"), form);
    if (!answer.ok)
        return answer;
    QJsonObject token = answer.value;
    const QJsonValue expiresIn = token.value(QStringLiteral("expires_in"));
    const double seconds = expiresIn.toDouble();
    // Whole numbers only; anything else counts as an expiry at once.
    const qint64 lifetime
        = expiresIn.isDouble() && seconds == static_cast<double>(static_cast<qint32>(seconds)) ? static_cast<qint32>(seconds) : 0;
    token.remove(QStringLiteral("expires_in"));
    token.insert(QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + lifetime);
    return valueResult(token);
}

Result<QJsonObject> OAuth2Client::makeHttpRequest(DownloadSession& session, const QString& url, const Form& form)
{
    ActionProgress* progress = m_progressManager->createProgress(QStringLiteral("Acquiring OAuth tokens"), ActionProgress::INFERIOR, true);
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    // The form carries the code, its verifier or the refresh token: it goes
    // to the checked address only, never on to where a redirect points.
    const DownloadSession::RedirectsRefused noRedirects(session);
    const DownloadResult result = session.post(url, std::nullopt, &buffer, 0, progress, form, std::nullopt);
    progress->deleteLater();
    if (!result.ok) {
        const QString message = QStringLiteral("Failed to receive OAuth2 tokens:") + result.error();
        qWarning().noquote() << message;
        return errorResult(message);
    }
    const Result<QJsonObject> parsed = parseJsonObject(body, QStringLiteral("oauth"));
    if (!parsed.ok)
        return errorResult(QStringLiteral("Failed to parse OAuth token JSON response ") + parsed.error);
    return parsed;
}
