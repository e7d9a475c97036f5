/*
 * Drives the sign-in of OAuth2Client without a network. A test takes an address from getAuthUrl(),
 * builds the redirect a browser would bring back from its state, and hands that to exchangeCode().
 * RecordingClient replaces the HTTP step, so the recorded addresses and forms show exactly what
 * would have been sent, and an empty list proves that a refusal came before any request. The order
 * matters: each getAuthUrl() replaces the expected state, and a successful exchange uses it up.
 */
#include "account/OAuth2Client.h"

#include "desktop/SettingsSeams.h"
#include "foundation/DownloadSession.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "support/InMemorySecretStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Nothing has to listen here, because RecordingClient answers before a connection is made. The
// address still has to pass the client's own check of the server, which plain HTTP does only for
// this machine.
const QString BASE = QStringLiteral("http://127.0.0.1:9");

// Answers every token request with a canned object and keeps the forms.
class RecordingClient : public OAuth2Client {
public:
    explicit RecordingClient(ProgressManager* progress, const QString& base = BASE)
        : OAuth2Client(base, "ambrel", "halvorn://ambrel/hva/auth", { "offline_access", "openid", "r_ide_auth" }, progress)
    {
    }

    // Both the code exchange and the token refresh come through this override, so the two lists
    // hold one entry per request in the order of sending. It always succeeds; an error seen by a
    // test therefore comes from the client's own checks.
    Result<QJsonObject> makeHttpRequest(DownloadSession&, const QString& url, const Form& form) override
    {
        urls.append(url);
        forms.append(form);
        return valueResult(answer);
    }

    // Tests replace this between calls to change what the server says next.
    QJsonObject answer { { "access_token", "a" }, { "token_type", "Bearer" }, { "expires_in", 3600 } };
    QStringList urls;
    QList<Form> forms;
};

QString queryValue(const QString& url, const QString& name)
{
    // The query is taken still encoded and decoded once, after it is split, so an encoded "&" or
    // "=" inside a value cannot break it apart. An absent name gives an empty string.
    return QUrlQuery(QUrl(url).query(QUrl::FullyEncoded)).queryItemValue(name, QUrl::FullyDecoded);
}

// The order of the members is the order of their dependencies: the settings need the secret store,
// the session needs the settings and the client needs the progress manager.
class OAuth2ClientTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    InMemorySecretStore secrets;
    SettingsManager settings { folder.filePath(".settings.json"), nullptr, desktopSettingsSeams(&secrets) };
    ProgressManager progress { nullptr, 1000 };
    DownloadSession session { &settings };
    RecordingClient client { &progress };
};

} // namespace

TEST_F(OAuth2ClientTest, AuthorizationAddressCarriesAFreshStateAndChallenge)
{
    const QString first = client.getAuthUrl();
    // Anchored at both ends, the pattern fixes the order of the parameters and allows no others.
    // The challenge has 43 characters because a SHA-256 hash of 32 bytes is 256 bits, and at 6
    // bits per character 42.7 rounds up to 43 without padding.
    const QRegularExpression form(
        QStringLiteral("^http://127\\.0\\.0\\.1:9/oauth2/auth\\?client_id=ambrel&redirect_uri=halvorn://ambrel/hva/auth&response_type=code"
                       "&state=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})&scope=offline_access%20openid%20r_ide_auth"
                       "&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256$"));
    const auto match = form.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();

    const QString second = client.getAuthUrl();
    const auto again = form.match(second);
    ASSERT_TRUE(again.hasMatch());
    EXPECT_NE(match.captured(1), again.captured(1));
    EXPECT_NE(match.captured(2), again.captured(2));

    // Only the latest sign-in's redirect passes, and only once; the verifier
    // sent is the one whose challenge that sign-in's address carried.
    const QString redirect = QStringLiteral("halvorn://ambrel/hva/auth?code=c1&state=");
    // The first address was genuine but the second call replaced its state. This refusal must
    // leave the current state intact, or the exchange on the next line would fail too.
    EXPECT_EQ(client.exchangeCode(session, redirect + match.captured(1)).error, "Incorrect OAuth2 state provided");
    ASSERT_TRUE(client.exchangeCode(session, redirect + again.captured(1)).ok);
    EXPECT_EQ(client.exchangeCode(session, redirect + again.captured(1)).error, "Incorrect OAuth2 state provided");
    // Three redirects were tried and one form was recorded, so the two refused ones sent nothing.
    ASSERT_EQ(client.forms.size(), 1);
    const QString verifier = client.forms.first().value("code_verifier");
    // 86 characters is the unpadded length of 64 bytes: 512 bits at 6 per character is 85.3,
    // rounded up.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{86}$").match(verifier).hasMatch()) << verifier.toStdString();
    // The server hashes the verifier and compares it with the challenge it saw earlier, so a
    // verifier from the first sign-in would be turned down.
    EXPECT_EQ(OAuth2Client::challengeOf(verifier), again.captured(2));
}

TEST_F(OAuth2ClientTest, RedirectsWithoutTheCurrentStateAreRefused)
{
    // Before any sign-in the expected state is empty: nothing passes, not even
    // a redirect with an empty state.
    for (const QString& redirect : { QStringLiteral("halvorn://ambrel/hva/auth?code=c"),
             QStringLiteral("halvorn://ambrel/hva/auth?code=c&state="), QStringLiteral("halvorn://ambrel/hva/auth?code=c&state=x") })
        EXPECT_EQ(client.exchangeCode(session, redirect).error, "Incorrect OAuth2 state provided") << redirect.toStdString();
    // A state has 36 characters. Cutting it to 35 checks that a matching beginning is not enough,
    // and the empty one is tried again now that a real state is expected.
    const QString state = queryValue(client.getAuthUrl(), "state");
    EXPECT_EQ(
        client.exchangeCode(session, "halvorn://ambrel/hva/auth?code=c&state=" + state.left(35)).error, "Incorrect OAuth2 state provided");
    EXPECT_EQ(client.exchangeCode(session, "halvorn://ambrel/hva/auth?code=c&state=").error, "Incorrect OAuth2 state provided");
    EXPECT_TRUE(client.forms.isEmpty());
}

TEST_F(OAuth2ClientTest, ErrorRedirectGivesDescriptionAndHint)
{
    const QString state = queryValue(client.getAuthUrl(), "state");
    // The state is the current one, so the redirect gets past the state check and its error is
    // what stops it. The pluses in the description stand for spaces.
    const Result<QJsonObject> denied
        = client.exchangeCode(session, "halvorn://ambrel/hva/auth?error=access_denied&error_description=The+user+denied&state=" + state);
    // The hint follows the colon; this redirect has none, so the text ends after the separator.
    EXPECT_EQ(denied.error, "The user denied: ");
    EXPECT_TRUE(client.forms.isEmpty());
}

TEST_F(OAuth2ClientTest, FormsAreSortedAndExpiryIsAbsolute)
{
    const QString state = queryValue(client.getAuthUrl(), "state");
    // The moment the answer arrives lies between this reading and a later one, so expires_at must
    // fall between the two readings plus 3600, the "expires_in" of the canned answer.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // "%2B" must become a plus in the form. Decoding it first and turning pluses into spaces
    // afterwards would send "c 1" and spoil the code.
    const Result<QJsonObject> token = client.exchangeCode(session, "halvorn://ambrel/hva/auth?code=c%2B1&state=" + state);
    ASSERT_TRUE(token.ok);
    EXPECT_EQ(client.urls.first(), BASE + "/oauth2/token");
    const OAuth2Client::Form& exchange = client.forms.first();
    EXPECT_EQ(exchange.keys(), QStringList({ "client_id", "code", "code_verifier", "grant_type", "redirect_uri", "state" }));
    EXPECT_EQ(exchange.value("code"), "c+1");
    EXPECT_EQ(exchange.value("grant_type"), "authorization_code");
    EXPECT_EQ(exchange.value("redirect_uri"), "halvorn://ambrel/hva/auth");
    // The state sent is the renewed one, not the redirect's.
    EXPECT_NE(exchange.value("state"), state);
    // A relative lifetime means nothing once the token is stored and read later, so it is swapped
    // for the absolute time.
    EXPECT_FALSE(token.value.contains("expires_in"));
    EXPECT_GE(token.value.value("expires_at").toDouble(), before + 3600);
    EXPECT_LE(token.value.value("expires_at").toDouble(), QDateTime::currentSecsSinceEpoch() + 3600);
    EXPECT_EQ(token.value.value("access_token").toString(), "a");

    client.answer = QJsonObject { { "access_token", "b" } };
    const Result<QJsonObject> refreshed = client.refreshToken(session, QJsonObject { { "refresh_token", "r1" } });
    ASSERT_TRUE(refreshed.ok);
    // The whole form is compared, so a state, scope or verifier slipping into a refresh would fail
    // here.
    EXPECT_EQ(client.forms.last(),
        (OAuth2Client::Form { { "client_id", "ambrel" }, { "grant_type", "refresh_token" }, { "refresh_token", "r1" } }));
    // Without "expires_in" the token expires when it arrives.
    EXPECT_LE(refreshed.value.value("expires_at").toDouble(), QDateTime::currentSecsSinceEpoch());
}

TEST_F(OAuth2ClientTest, TokensGoOnlyToHttpsOrToPlainHttpOnThisMachine)
{
    const struct {
        const char* base;
        bool accepted;
    } cases[] = {
        { "https://account.example", true },
        { "http://127.0.0.1:9", true },
        { "http://localhost:9", true },
        { "http://[::1]:9", true },
        { "http://account.example", false },
        { "http://127.0.0.1.account.example", false },
        { "http://10.0.0.1:9", false },
        { "ftp://127.0.0.1", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // A new client for each row starts with empty lists, so the request count below belongs to
        // this address alone.
        RecordingClient remote(&progress, c.base);
        const QString state = queryValue(remote.getAuthUrl(), "state");
        const Result<QJsonObject> exchanged = remote.exchangeCode(session, "halvorn://ambrel/hva/auth?code=c1&state=" + state);
        // The refresh does not build on the exchange, so both paths are tried even where the first
        // is refused. An accepted address thus ends with two requests.
        const Result<QJsonObject> refreshed = remote.refreshToken(session, QJsonObject { { "refresh_token", "r" } });
        EXPECT_EQ(remote.checkBaseUrl().ok, c.accepted);
        EXPECT_EQ(exchanged.ok, c.accepted);
        EXPECT_EQ(refreshed.ok, c.accepted);
        // A refused server is never asked: neither the code nor the refresh token leaves.
        EXPECT_EQ(remote.urls.size(), c.accepted ? 2 : 0);
        if (!c.accepted) {
            EXPECT_TRUE(refreshed.error.startsWith("Refusing the Halvorn Account sign-in address")) << refreshed.error.toStdString();
        }
    }
}
