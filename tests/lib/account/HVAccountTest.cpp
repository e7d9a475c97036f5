/*
 * Drives the account object through whole sign-ins, refreshes, switches and a logout against a
 * local HTTP server, and checks what ends up in the keychain, the settings file and the shared
 * preferences entry. A fake xdg-open records the address the program opens; the fixture fetches
 * that address itself, takes the redirect from the answer and hands it to handleUrl() on a worker
 * thread. The test thread meanwhile keeps running events, because the keychain is served there.
 * Faults set on the server produce expired tokens, redirects and failing answers. Two tests run
 * themselves again in child processes to use a real desktop keyring.
 */
#include "account/HVAccount.h"

#include "account/OAuth2Client.h"
#include "account/QtKeychainSecretStore.h"
#include "account/SharedUserId.h"
#include "desktop/SettingsSeams.h"
#include "foundation/Constants.h"
#include "foundation/DownloadSession.h"
#include "foundation/JavaPreferences.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "manager/HalvornProtocolHandler.h"
#include "model/UIApiConnector.h"
#include "page/SelfApi.h"
#include "support/InMemorySecretStore.h"
#include "support/LocalPublisher.h"
#include "support/ManagerWorld.h"
#include "support/MessageRecorder.h"
#include "support/PrivateHome.h"
#include "support/PrivateSessionBus.h"
#include "support/RemoteHostThroughProxy.h"
#include "support/ScopedEnvironment.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Reads the shared user id as the IDEs do: Base64, then each byte combined
// with the pad (exclusive-or, the pad repeated), then UTF-8.
QString readSharedUserId(const QString& encoded, const QByteArray& pad)
{
    // Written out here instead of calling the library's own decoder, so that a mistake shared by
    // encoding and decoding would still show.
    QByteArray bytes = QByteArray::fromBase64(encoded.toLatin1());
    // The index wraps at the pad's length: with a pad of 3 bytes, byte 4 is combined with pad byte
    // 1. Exclusive-or undoes itself, so the same step encodes and decodes.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes.at(i) ^ pad.at(i % pad.size()));
    return QString::fromUtf8(bytes);
}

const QString SERVICE = QStringLiteral("Ambrel");
// Mask for permission checks: permissions & GROUP_AND_OTHERS is 0 exactly when nobody but the
// owner has rights.
const QFileDevice::Permissions GROUP_AND_OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Runs `task` on a thread of its own, as the program runs redirects and
// switches, while this thread serves the keychain requests.
template <typename T> T onWorker(const std::function<T()>& task)
{
    // Optional, so that T needs no default constructor; the worker constructs the value in place.
    std::optional<T> result;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        result.emplace(task());
        done = true;
    });
    // A plain join() here would stop this thread from serving the keychain, and a task waiting for
    // a keychain answer would not end.
    const bool finished = waitUntil([&] { return done.load(); }, 60000);
    // Joined even after a timeout, since the worker writes to locals of this function. It also
    // guarantees that the result is set before it is read below.
    worker.join();
    EXPECT_TRUE(finished);
    return *result;
}

// Fixture that gives each test a home directory, a publisher server and keychain contents of its
// own. Tests usually call start(), then authorize() for the browser half of a sign-in, then
// redirect() for the program's half.
class Account : public ::testing::Test {
protected:
    Account()
    {
        usePrivateHome(home.path());
        // EXPECT and not ASSERT: the fatal form contains a return statement that a constructor
        // does not accept.
        EXPECT_TRUE(publisher.start()) << publisher.errorText().toStdString();
        const QByteArray server = publisher.url("").toString().toUtf8();
        environment.set(PublisherServices::ACCOUNT_SERVER_VARIABLE, server);
        environment.set(PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE, server);
        // Differs from the publisher's address, so getBaseUrl() tells whether the sign-in server
        // came from the configuration or from the fallback.
        environment.set(PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE, "http://127.0.0.1:9");
        // The system browser: records the address it was asked to open.
        QDir().mkpath(home.filePath("bin"));
        QFile browser(home.filePath("bin/xdg-open"));
        browser.open(QIODevice::WriteOnly);
        // Writes to opened.tmp and then renames it within the same directory, so that browse(),
        // which waits for "opened" to exist, cannot read a half-written address.
        browser.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.tmp\" && mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname "
                      "\"$0\")/opened\"\n");
        browser.close();
        browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Put in front, so this xdg-open is found before the system's. The old PATH stays behind
        // it because the script itself needs dirname and mv.
        environment.set("PATH", home.filePath("bin").toUtf8() + ":" + qgetenv("PATH"));
    }

    std::unique_ptr<HVAccount> start(bool resolve = true, bool desktopKeychain = false)
    {
        // A null store makes the account use the desktop's own keychain; otherwise it gets the
        // in-memory one, whose reads can be held and whose writes can be counted.
        auto account = std::make_unique<HVAccount>(&progress, settings.get(), nullptr, "userid", desktopKeychain ? nullptr : &keychain);
        if (resolve)
            onWorker<bool>([&] {
                account->resolveHVAConfig();
                return true;
            });
        return account;
    }

    // The browser half of a sign-in: opens the sign-in address without
    // following its redirect and returns where it points.
    QString authorize(HVAccount& account, const QString& user = QString())
    {
        // Without a user the server signs in "demo"; with "a" it signs in account "a". That is how
        // a test gets several accounts from one server.
        return browse([&] { EXPECT_TRUE(account.login().ok); }, user);
    }

    // `startSignIn` makes the program open the sign-in address in the browser.
    QString browse(const std::function<void()>& startSignIn, const QString& user = QString())
    {
        // Removes the address of an earlier sign-in. Otherwise the wait below would end at once
        // and the old address, with its old state, would be used again.
        QFile::remove(home.filePath("bin/opened"));
        startSignIn();
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(home.filePath("bin/opened")); }));
        QFile opened(home.filePath("bin/opened"));
        opened.open(QIODevice::ReadOnly);
        QString address = QString::fromUtf8(opened.readAll());
        // Appended with "&" because the sign-in address already carries a query.
        if (!user.isEmpty())
            address += "&login_hint=" + user;
        QNetworkAccessManager network;
        QNetworkRequest request { QUrl(address) };
        // The redirect leads to the program's own halvorn: scheme, which the network manager
        // cannot fetch. Its Location header is the result wanted here.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        const QString location = QString::fromUtf8(reply->rawHeader("Location"));
        reply->deleteLater();
        return location;
    }

    Result<void> redirect(HVAccount& account, const QString& location)
    {
        // On a worker, because handling a redirect may wait for the stored accounts, which this
        // thread has to deliver.
        return onWorker<Result<void>>([&] { return account.handleUrl(QUrl(location)); });
    }

    // What the keychain holds once the writes requested so far have run.
    const QJsonObject storedAccounts() const
    {
        // Writes are requested through the event loop, so a few rounds are run before looking.
        // Tests that depend on slower work wrap this call in waitUntil().
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // A missing secret is read as "null", which gives an empty object. An absent entry and a
        // stored "{}" therefore look alike here; a test that must tell them apart reads the raw
        // secret.
        return QJsonDocument::fromJson(keychain.secret(SERVICE, HVA_KEYCHAIN_KEY).value_or("null").toUtf8()).object();
    }

    void setStoredAccounts(const QJsonObject& store)
    {
        // Goes past the account object, as if an earlier run had stored this. The object maps an
        // account id to its "details" and "token".
        keychain.setSecret(SERVICE, HVA_KEYCHAIN_KEY, QString::fromUtf8(QJsonDocument(store).toJson(QJsonDocument::Compact)));
    }

    const QJsonObject settingsFile() const
    {
        // Reads the file itself, not the manager's copy, so it shows what has really been saved. A
        // missing or unreadable document gives an empty object.
        QFile file(home.filePath(".settings.json"));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QJsonArray listedAccounts() const
    {
        // Taken from the live settings, in contrast to settingsFile(). A missing key at either
        // level simply yields an empty array.
        return settings->getSettingsJson().value("halvorn_account").toObject().value("accounts").toArray();
    }

    // Reads the entry back from the preferences and decodes it as another program would.
    QString sharedUserId() const { return readSharedUserId(JavaPreferences::read(QUORVAN_KEY_PATH, "userid"), SharedUserId::builtInPad()); }

    int requestsTo(const QString& path, const QString& note = QString()) const
    {
        int count = 0;
        // An empty note counts each request to the path. With a note, a request counts if the
        // server attached that same note, for example "refreshed" for a token request that used a
        // refresh token.
        for (const QJsonValue& request : publisher.requests())
            count += request["path"] == path && (note.isEmpty() || request["note"] == note) ? 1 : 0;
        return count;
    }

    // Runs the test again in a child on a bus of its own with a desktop
    // keyring unlocked by a throw-away password. True in that child, which
    // does the work; the parent only checks that it passed.
    static bool inDesktopKeyringChild(const char* testName, const char* childVariable)
    {
        // The same test body runs in both processes; the variable tells them apart. Callers must
        // return when this gives false, or the parent would work on the user's real session bus.
        if (PrivateSessionBus::isChild(childVariable))
            return true;
        const PrivateSessionBus::Outcome outcome = PrivateSessionBus::runTest(
            testName, childVariable, "printf '%s' \"throw-away-$$\" | gnome-keyring-daemon --unlock --components=secrets > /dev/null");
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output.toStdString();
        // The exit code alone is not enough: a test name that matches nothing also exits with 0,
        // but then reports 0 tests passed.
        EXPECT_TRUE(outcome.output.contains("[  PASSED  ] 1 test")) << outcome.output.toStdString();
        return false;
    }

    // The bearer tokens the server was shown.
    QStringList bearerTokens() const
    {
        QStringList tokens;
        for (const QJsonValue& request : publisher.requests()) {
            const QString authorization = request["headers"].toObject()["Authorization"].toString();
            // Keeps what follows the first space, so "Bearer abc" gives "abc". Requests without
            // the header add nothing to the list.
            if (!authorization.isEmpty())
                tokens << authorization.section(' ', 1);
        }
        return tokens;
    }

    // First member, hence destroyed last: the settings file lies in this directory.
    QTemporaryDir home;
    ScopedEnvironment environment;
    LocalPublisher publisher;
    // Kept apart from the account's keychain, so that secrets of the settings do not show up in
    // the keychain's write count.
    InMemorySecretStore settingsSecrets;
    InMemorySecretStore keychain;
    // Members are built before the constructor's body switches to the private home, so the path is
    // given explicitly.
    std::unique_ptr<SettingsManager> settings
        = std::make_unique<SettingsManager>(home.filePath(".settings.json"), nullptr, desktopSettingsSeams(&settingsSecrets));
    ProgressManager progress { nullptr, 1000 };
};

} // namespace

TEST_F(Account, SignsInThroughTheBrowserAndSharesTheUserId)
{
    // Installed before the account starts, so the search for leaked secrets at the end covers the
    // start as well.
    MessageRecorder log;
    auto account = start();
    QSignalSpy loggedIn(account.get(), &HVAccount::loggedIn);
    // Shows that the server was taken from the configuration document. With the fallback address
    // the sign-in below could not work.
    ASSERT_EQ(account->oauthClient()->getBaseUrl(), publisher.url("").toString());

    const QString location = authorize(*account);
    ASSERT_TRUE(location.startsWith("halvorn://ambrel/hva/auth?")) << location.toStdString();
    ASSERT_TRUE(redirect(*account, location).ok);

    // The note is the server's own verdict on the verifier sent with the code, and the count shows
    // that the code was exchanged once.
    EXPECT_EQ(requestsTo("/oauth2/token", "verifier valid"), 1);
    const QJsonObject demo = storedAccounts().value("demo").toObject();
    EXPECT_EQ(demo["details"].toObject()["full_name"], "User demo");
    const QString accessToken = demo["token"].toObject()["access_token"].toString();
    EXPECT_FALSE(accessToken.isEmpty());
    EXPECT_FALSE(demo["token"].toObject()["refresh_token"].toString().isEmpty());
    EXPECT_EQ(settingsFile()["halvorn_account"].toObject()["active"], "demo");
    EXPECT_EQ(listedAccounts().size(), 1);

    EXPECT_EQ(sharedUserId(), "uid-demo");
    const QString preferences = JavaPreferences::storagePath(QUORVAN_KEY_PATH);
    // The entry holds an encoded id, not an encrypted one, so both the file and its directory must
    // be closed to other users.
    EXPECT_EQ(QFileInfo(preferences).permissions() & GROUP_AND_OTHERS, 0);
    EXPECT_EQ(QFileInfo(QFileInfo(preferences).absolutePath()).permissions() & GROUP_AND_OTHERS, 0);

    ASSERT_TRUE(waitUntil([&] { return loggedIn.size() == 1; }));
    EXPECT_EQ(loggedIn.first().at(0).toBool(), true);
    EXPECT_EQ(loggedIn.first().at(1).toString(), "You are logged in as User demo (demo)");

    // Tokens and the user id stay in the keychain and the encoded entry.
    QFile settingsText(home.filePath(".settings.json"));
    settingsText.open(QIODevice::ReadOnly);
    QFile preferencesText(preferences);
    preferencesText.open(QIODevice::ReadOnly);
    // The user id does appear in the preferences, but encoded; what is searched for is its plain
    // form.
    const QByteArray onDisk = settingsText.readAll() + preferencesText.readAll();
    for (const QString& secret : { accessToken, demo["token"].toObject()["refresh_token"].toString(), QStringLiteral("uid-demo") }) {
        EXPECT_FALSE(onDisk.contains(secret.toUtf8()));
        for (QtMsgType type : { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg })
            for (const QString& line : log.messages(type))
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

// The token and refresh requests carry the code, its verifier or the refresh
// token, and the user details decide the account: none of them follows a
// redirect, neither to another listener nor anywhere else, and the sign-in
// fails with where the redirect led, on the page as in a notification.
TEST_F(Account, CredentialRequestsFollowNoRedirect)
{
    // A second server as the redirects' target. Its request list, checked at the end, shows
    // whether a single redirect was followed in the whole test.
    LocalPublisher sink;
    ASSERT_TRUE(sink.start()) << sink.errorText().toStdString();
    auto account = start();
    RecordingNotifications notifications;
    UIApiConnector connector(nullptr);
    SelfApi api({ nullptr, nullptr, nullptr, nullptr, &progress }, { account.get(), nullptr, nullptr }, settings.get(), nullptr, &connector,
        nullptr);
    // The handler reports a failure as a notification while the page hears of it through the api
    // signal. Both are attached to the same account so that their texts can be compared.
    HalvornProtocolHandler handler(nullptr, nullptr, settings.get(), account.get(), &notifications);
    QList<QJsonObject> pageOutcomes;
    QObject::connect(&api, &SelfApi::apiSignal, &api, [&](const QString& name, const QJsonObject& data) {
        if (name == "hvAccountLoggedIn")
            pageOutcomes << data;
    });
    api.apiReady();

    // Both kinds of redirect matter: 307 asks the client to repeat the request with its method and
    // body, while after a 302 clients commonly go on with a GET.
    const struct {
        const char* path;
        int status;
        const char* failure;
    } cases[] = {
        { "/oauth2/token", 307, "Failed to receive OAuth2 tokens:" },
        { "/oauth2/token", 302, "Failed to receive OAuth2 tokens:" },
        { "/userinfo", 307, "Failed to fetch user details: " },
        { "/userinfo", 302, "Failed to fetch user details: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
        const QString target = sink.url(QStringLiteral("/sink") + c.path).toString();
        // Replaces the faults of the previous case. A /userinfo case relies on that, since the
        // token request before it must succeed again.
        ASSERT_TRUE(publisher.setFaults({ { c.path, QJsonObject { { "redirect", target }, { "redirect_status", c.status } } } }));
        // For the last case this reads "Failed to fetch user details: Redirect to ... not followed
        // (HTTP status 302)".
        const QString expected
            = QString::fromLatin1(c.failure) + QStringLiteral("Redirect to %1 not followed (HTTP status %2)").arg(target).arg(c.status);
        // Notifications pile up over the cases, so the wait compares with the number seen before
        // this one.
        const int shown = notifications.errors().size();
        handler.handle(authorize(*account));
        ASSERT_TRUE(waitUntil([&] { return notifications.errors().size() > shown && !pageOutcomes.isEmpty(); }, 60000));
        EXPECT_EQ(notifications.errors().last(), expected);
        // Takes the outcome out of the list, so that the next case's wait for a non-empty list
        // cannot be met by this one.
        EXPECT_EQ(pageOutcomes.takeLast(), (QJsonObject { { "success", false }, { "message", expected } }));
    }
    // In the /userinfo cases a token had already been issued, yet without user details there is no
    // account to store it under.
    EXPECT_TRUE(storedAccounts().isEmpty());

    // A refresh of an expired token is refused the same way.
    ASSERT_TRUE(publisher.setFaults({ { "/oauth2/token", QJsonObject { { "expires_in", 0 } } } }));
    // This sign-in succeeds, but its token has a lifetime of 0 seconds, so the next getToken() has
    // to refresh.
    ASSERT_TRUE(redirect(*account, authorize(*account)).ok);
    const QString target = sink.url("/sink/oauth2/token").toString();
    ASSERT_TRUE(publisher.setFaults({ { "/oauth2/token", QJsonObject { { "redirect", target }, { "redirect_status", 307 } } } }));
    const Result<QJsonObject> refreshed = onWorker<Result<QJsonObject>>([&] {
        DownloadSession own(settings.get());
        return account->getToken(own, "demo");
    });
    // Compares the end only, because the refresh puts its own words in front of the download's
    // message.
    EXPECT_TRUE(refreshed.error.endsWith(QStringLiteral("Redirect to %1 not followed (HTTP status 307)").arg(target)))
        << refreshed.error.toStdString();

    EXPECT_EQ(sink.requests(), QJsonArray());
}

TEST_F(Account, RedirectsOfNoSignInOfThisRunChangeNothing)
{
    auto account = start();
    QSignalSpy loggedIn(account.get(), &HVAccount::loggedIn);
    setStoredAccounts(QJsonObject { { "old", QJsonObject { { "details", QJsonObject { { "sub", "old" } } } } } });
    const QJsonObject before = storedAccounts();
    // Counted after the setup, so that the final comparison sees just the writes that the
    // redirects cause.
    const int writes = keychain.writeCount();

    // An empty state before any sign-in, then a state this run never issued,
    // then a valid redirect delivered a second time.
    EXPECT_EQ(redirect(*account, "halvorn://ambrel/hva/auth?code=x&state=").error, "Incorrect OAuth2 state provided");
    const QString location = authorize(*account);
    QString forged = location;
    // Changes the state and leaves the code as issued, so the state is the sole reason for the
    // refusal. The untouched redirect must still work afterwards.
    forged.replace(QRegularExpression("state=[^&]*"), "state=0c6a1e44-93f2-4f5e-9b2a-6f7d1c3e8a90");
    EXPECT_EQ(redirect(*account, forged).error, "Incorrect OAuth2 state provided");
    ASSERT_TRUE(redirect(*account, location).ok);
    // A state is used up by its successful redirect, which stops the same address from signing in
    // twice.
    EXPECT_EQ(redirect(*account, location).error, "Incorrect OAuth2 state provided");

    // Four redirects were handled but one token request was made: the state is checked before the
    // code is sent anywhere.
    EXPECT_EQ(requestsTo("/oauth2/token"), 1);
    ASSERT_TRUE(waitUntil([&] { return loggedIn.size() == 1; }));
    // Only the one good redirect wrote, and it kept the stored account.
    EXPECT_EQ(keychain.writeCount(), writes + 1);
    EXPECT_EQ(storedAccounts()["old"], before["old"]);
}

TEST_F(Account, ExpiredTokensAreRefreshedKeepingARefreshTokenTheAnswerLeftOut)
{
    auto account = start();
    // Tokens issued from here on expire at once, so each getToken() below finds an expired one and
    // goes to the server.
    publisher.setFaults(QJsonObject { { "/oauth2/token", QJsonObject { { "expires_in", 0 } } } });
    ASSERT_TRUE(redirect(*account, authorize(*account)).ok);
    const QJsonObject first = storedAccounts()["demo"].toObject()["token"].toObject();

    DownloadSession* session = nullptr;
    auto token = [&] {
        return onWorker<Result<QJsonObject>>([&] {
            // The session is created on the worker thread that uses it and ends with the call.
            DownloadSession own(settings.get());
            session = &own;
            return account->getToken(own, "demo");
        });
    };
    const Result<QJsonObject> rotated = token();
    ASSERT_TRUE(rotated.ok) << rotated.error.toStdString();
    const QJsonObject second = rotated.value["token"].toObject();
    EXPECT_NE(second["access_token"], first["access_token"]);
    EXPECT_NE(second["refresh_token"], first["refresh_token"]);
    // The rotated pair must reach the keychain too. If just the caller got it, the next start
    // would load a refresh token that has been replaced.
    EXPECT_EQ(storedAccounts()["demo"].toObject()["token"].toObject(), second);

    // The answer now has a new access token and no refresh token. The stored one has to be kept,
    // or the account could not be refreshed again.
    publisher.setFaults(QJsonObject { { "/oauth2/token", QJsonObject { { "expires_in", 0 }, { "omit_refresh_token", true } } } });
    const Result<QJsonObject> kept = token();
    ASSERT_TRUE(kept.ok) << kept.error.toStdString();
    EXPECT_NE(kept.value["token"]["access_token"], second["access_token"]);
    EXPECT_EQ(kept.value["token"]["refresh_token"], second["refresh_token"]);
    EXPECT_EQ(requestsTo("/oauth2/token", "refreshed"), 2);

    // An expiry after 2038 is read in 64 bits and needs no request.
    QJsonObject store = storedAccounts();
    QJsonObject entry = store["demo"].toObject();
    QJsonObject later = entry["token"].toObject();
    // Lies in the year 2100 and is above 2147483647, the largest signed 32-bit value. Cut to 32
    // bits it would become -192522496, a time long past, and would cause a needless refresh.
    later["expires_at"] = 4102444800.0;
    // QJsonObject hands out copies, so the changed token is put back level by level: into the
    // entry, then into the store.
    entry["token"] = later;
    store["demo"] = entry;
    setStoredAccounts(store);
    // A new account object, so that the expiry is read from the stored JSON and not from what the
    // first object holds in memory.
    auto restarted = start();
    // Repeated because loading reports an error for as long as the keychain has not delivered the
    // accounts.
    ASSERT_TRUE(waitUntil([&] { return onWorker<bool>([&] { return restarted->loadTokensOnStart().ok; }); }));
    const Result<QJsonObject> valid = onWorker<Result<QJsonObject>>([&] {
        DownloadSession own(settings.get());
        return restarted->getToken(own, "demo");
    });
    ASSERT_TRUE(valid.ok);
    EXPECT_EQ(valid.value["token"]["access_token"], later["access_token"]);
    // Still the 2 refreshes from before: the valid token was returned without asking the server.
    EXPECT_EQ(requestsTo("/oauth2/token", "refreshed"), 2);
    EXPECT_EQ(onWorker<Result<QJsonObject>>([&] {
        DownloadSession own(settings.get());
        return restarted->getToken(own, "nobody");
    }).error,
        "Halvorn Account OAuth token of the account is not found");
}

TEST_F(Account, ConfigurationNamesTheSignInServerOrTheFallbackIsUsed)
{
    struct Case {
        QByteArray document;
        QString expected;
    };
    // In order: a disabled entry is skipped for the next enabled one; "True" does not count as
    // "true"; a nested entry is found and its empty value is accepted; a cut-off document gives
    // the parser's position. That text has 21 characters, so its end is reported at column 22.
    const QList<Case> cases {
        { R"(<c><url type="oauth2" enabled="false" value="a"/><url type="oauth2" enabled="true" value="b"/></c>)", "b" },
        { R"(<c><url type="oauth2" enabled="True" value="a"/></c>)", "No OAuth2 URL found" },
        { R"(<c><u><url type="oauth2" enabled="true" value=""/></u></c>)", "" },
        { R"(<c><url type="oauth2")", "Failed to parse Halvorn account config at line: 1, column: 22: unexpected end of file" },
    };
    for (const Case& c : cases) {
        const Result<QString> url = HVAccount::getOAuthUrlFromConfig(c.document);
        // Compares the value on success and the error on failure, so one expected string serves
        // both kinds of case.
        EXPECT_EQ(url.ok ? url.value : url.error, c.expected) << c.document.toStdString();
    }

    MessageRecorder log;
    // Makes the configuration answer too large to be accepted. The account must then start with
    // the fallback server and say so once in the log.
    publisher.setFaults(QJsonObject { { PublisherServices::ACCOUNT_CONFIG_PATH, QJsonObject { { "oversize", 10240 } } } });
    auto account = start();
    EXPECT_EQ(account->oauthClient()->getBaseUrl(), "http://127.0.0.1:9");
    EXPECT_EQ(log.count(QtWarningMsg, "Halvorn Account OAuth2 is not found in config, using fallback URL"), 1);
}

TEST_F(Account, PlainHttpSignInAddressesOfOtherMachinesAreRefusedUnasked)
{
    // Stands in for the remote host. Its answers do not matter; what counts is that its request
    // list is still empty at the end.
    TestHttpServer proxy([](const TestHttpServer::Request&) { return TestHttpServer::Response {}; });
    const RemoteHostThroughProxy watched("account.example", proxy.port());
    // The document itself comes over plain http from this machine, which is allowed, so what gets
    // refused is the address named inside it.
    TestHttpServer configServer([](const TestHttpServer::Request&) {
        TestHttpServer::Response response;
        response.body = R"(<c><url type="oauth2" enabled="true" value="http://account.example"/></c>)";
        return response;
    });
    // Must be set before start(), which fetches the configuration.
    environment.set(PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE, configServer.url("").toUtf8());

    MessageRecorder log;
    auto account = start();
    EXPECT_EQ(account->oauthClient()->getBaseUrl(), "http://127.0.0.1:9");
    EXPECT_EQ(log.count(QtWarningMsg,
                  "Refusing the Halvorn Account OAuth2 address http://account.example of the configuration: not https, and "
                  "not http on this machine"),
        1);

    // A fallback of that kind gets no sign-in page and no token request either.
    environment.set(PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE, "http://account.example");
    auto fallback = start();
    // The address is kept as the base URL even though it is unacceptable; the refusal comes when a
    // sign-in would use it.
    ASSERT_EQ(fallback->oauthClient()->getBaseUrl(), "http://account.example");
    QFile::remove(home.filePath("bin/opened"));
    // The user reads why nothing opened.
    const Result<void> refused = fallback->login();
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.toStdString(),
        "Sign-in was not started: its address http://account.example is not a secure (https) address, "
        "so the program does not send your sign-in there.");
    const QString refusal = "Refusing the Halvorn Account sign-in address http://account.example: not https, and not http on this machine";
    EXPECT_EQ(log.count(QtWarningMsg, refusal), 1);
    // Takes the state from a freshly made sign-in address, so the redirect passes the state check
    // and fails because of the server's address.
    const QString state
        = "halvorn://ambrel/hva/auth?code=c0de&state=" + QUrlQuery(QUrl(fallback->oauthClient()->getAuthUrl())).queryItemValue("state");
    EXPECT_FALSE(redirect(*fallback, state).ok);
    // One warning from login() and a second from the redirect: each attempt is checked anew, not
    // just the first.
    EXPECT_EQ(log.count(QtWarningMsg, refusal), 2);
    EXPECT_TRUE(proxy.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("bin/opened")));
}

TEST_F(Account, SwitchingKeepsThePreviousAccountWhenTheTokenFails)
{
    auto account = start();
    ASSERT_TRUE(redirect(*account, authorize(*account, "a")).ok);
    // Affects the tokens issued from now on. Account a keeps its valid token while b's is expired
    // from the start.
    publisher.setFaults(QJsonObject { { "/oauth2/token", QJsonObject { { "expires_in", 0 } } } });
    ASSERT_TRUE(redirect(*account, authorize(*account, "b")).ok);
    EXPECT_EQ(settings->getSettings().getActiveHVA(), "b");
    EXPECT_EQ(listedAccounts().size(), 2);

    // a's token is valid: the switch needs no refresh.
    ASSERT_TRUE(onWorker<Result<void>>([&] { return account->switchAccount("a"); }).ok);
    EXPECT_EQ(settings->getSettings().getActiveHVA(), "a");
    // The shared id follows the active account, so other programs see the switch as well.
    EXPECT_EQ(sharedUserId(), "uid-a");

    // b's token has expired and the refresh fails.
    publisher.setFaults(QJsonObject { { "/oauth2/token", QJsonObject { { "status", 500 } } } });
    // b is expired and the server answers 500, so the switch fails at the refresh.
    const Result<void> failed = onWorker<Result<void>>([&] { return account->switchAccount("b"); });
    EXPECT_TRUE(failed.error.startsWith("Failed to refresh Halvorn Account OAuth token Failed to receive OAuth2 tokens:"))
        << failed.error.toStdString();
    // A failed switch must leave the active account and the shared id as a pair. If one of them
    // moved on to b, other programs would see a different user from the settings.
    EXPECT_EQ(settings->getSettings().getActiveHVA(), "a");
    EXPECT_EQ(sharedUserId(), "uid-a");

    // A user-id answer that is not OK: stored and listed, not active.
    publisher.setFaults(QJsonObject { { "/services/account/uid", QJsonObject { { "uid_status", "LOCKED" } } } });
    QSignalSpy loggedIn(account.get(), &HVAccount::loggedIn);
    // The redirect itself succeeds, because tokens and details were received. The refused user id
    // shows up in the signal's message.
    ASSERT_TRUE(redirect(*account, authorize(*account, "c")).ok);
    ASSERT_TRUE(waitUntil([&] { return loggedIn.size() == 1; }));
    EXPECT_EQ(loggedIn.first().at(1).toString(), "Failed to log in. Please try again later");
    EXPECT_TRUE(storedAccounts().contains("c"));
    EXPECT_EQ(settings->getSettings().getActiveHVA(), "a");
    EXPECT_EQ(sharedUserId(), "uid-a");

    account->logout();
    // Checks the raw text: logging out writes an empty object and does not remove the entry, a
    // difference storedAccounts() would hide.
    EXPECT_EQ(keychain.secret(SERVICE, HVA_KEYCHAIN_KEY), std::optional<QString>("{}"));
    EXPECT_FALSE(settingsFile().contains("halvorn_account"));
    EXPECT_EQ(JavaPreferences::read(QUORVAN_KEY_PATH, "userid"), "");
    EXPECT_TRUE(listedAccounts().isEmpty());
}

TEST_F(Account, EarlyAndOverlappingSignInsKeepEveryStoredAccount)
{
    setStoredAccounts(QJsonObject { { "old", QJsonObject { { "details", QJsonObject { { "sub", "old" } } } } } });
    // Reads stay unanswered until releaseReads(). This fixes the order of events that would
    // otherwise depend on timing: both sign-ins begin before the stored accounts are known.
    keychain.holdReads();
    auto account = start();
    EXPECT_EQ(onWorker<Result<void>>([&] { return account->loadTokensOnStart(); }).error, "keychain Halvorn Account OAuth is empty");

    // The first redirect waits for the stored accounts; a second sign-in
    // starts and finishes its browser half meanwhile.
    const QString first = authorize(*account, "a");
    Result<void> firstResult;
    std::atomic<bool> firstDone { false };
    // Taken before the worker starts, so that the wait below reacts to the worker's own read and
    // not to the one from loading at start.
    const int readsBefore = keychain.readCount();
    std::thread worker([&] {
        firstResult = account->handleUrl(QUrl(first));
        firstDone = true;
    });
    // Once the count has risen, the first redirect has reached the stored accounts and is held
    // there. A fatal assertion could not be used, since the thread has to be joined first.
    if (!waitUntil([&] { return keychain.readCount() > readsBefore; }, 30000)) {
        // The worker must end before its captures go.
        keychain.releaseReads();
        worker.join();
        FAIL() << "the first redirect never read the stored accounts";
    }
    // Starts a sign-in while another is unfinished, so two states are valid at once; the newer
    // must not displace the older.
    const QString second = authorize(*account, "b");
    Result<void> secondResult;
    std::atomic<bool> secondDone { false };
    // Needs a thread of its own: this redirect may wait for the held read as well, and the test
    // thread has to stay free to serve the answer.
    std::thread other([&] {
        secondResult = account->handleUrl(QUrl(second));
        secondDone = true;
    });
    keychain.releaseReads();
    // One wait for both, with events running, because the order in which the two finish is not
    // fixed.
    const bool finished = waitUntil([&] { return firstDone && secondDone; }, 60000);
    // Both joins come before the assertions. Leaving the test with a joinable thread would
    // terminate the whole process, and the threads write to locals.
    worker.join();
    other.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(firstResult.ok) << firstResult.error.toStdString();
    ASSERT_TRUE(secondResult.ok) << secondResult.error.toStdString();
    // "old" must survive as well. A sign-in that stored its account without merging the loaded
    // ones would leave fewer than 3.
    ASSERT_TRUE(waitUntil([&] { return storedAccounts().size() == 3; }));
    // QJsonObject keeps its keys sorted, so the order does not depend on which sign-in finished
    // first.
    EXPECT_EQ(storedAccounts().keys(), QStringList({ "a", "b", "old" }));
    QJsonArray ids;
    for (const QJsonValue& details : listedAccounts())
        ids.append(details["sub"]);
    EXPECT_EQ(ids, QJsonArray({ "a", "b", "old" }));
}

TEST(SharedUserIdForm, RoundTripsWithThePadRepeated)
{
    const QByteArray pad = SharedUserId::builtInPad();
    ASSERT_EQ(pad.size(), SharedUserId::PAD_SIZE);
    // An empty id, one shorter than the pad, and one longer than it whose last letters take two
    // bytes each in UTF-8.
    for (const QString& id : { QString(), QStringLiteral("u"), QStringLiteral("a-user-id-longer-than-the-pad-üñ") }) {
        const QString encoded = SharedUserId::encode(id, pad);
        // Base64 with its padding comes in groups of 4 characters: the one byte of "u" becomes 4
        // characters, an empty id none.
        EXPECT_EQ(encoded.size() % 4, 0);
        EXPECT_EQ(readSharedUserId(encoded, pad), id);
    }
    // Byte 21 uses pad byte 0 again.
    const QByteArray raw = QByteArray::fromBase64(SharedUserId::encode(QString(22, QLatin1Char('x')), pad).toLatin1());
    // The text is 22 equal letters, so bytes 0 and 21 can match only if both were combined with
    // the same pad byte.
    EXPECT_EQ(raw.at(21), raw.at(0));
    EXPECT_EQ(static_cast<char>(raw.at(0) ^ 'x'), pad.at(0));
}

// The desktop keyring (a Secret Service daemon, unlocked with a throw-away
// password on a bus of its own): a second process finds the signed-in account.
TEST_F(Account, ASecondProcessListsTheAccountFromTheDesktopKeyring)
{
    // Has to come before the keyring check. The reader inherits the keyring child's environment,
    // so it would otherwise take itself for that child and sign in again.
    if (PrivateSessionBus::isChild("AMBREL_KEYRING_READER")) {
        // The reader has a fresh home with empty settings, so the accounts it lists can come from
        // nowhere but the desktop keyring. It does not need the sign-in server, hence no
        // configuration.
        auto account = start(false, true);
        ASSERT_TRUE(waitUntil([&] { return onWorker<bool>([&] { return account->loadTokensOnStart().ok; }); }, 30000));
        // Standard output is how the result gets back to the process that started the reader.
        printf("ACCOUNTS %s\n", QJsonDocument(listedAccounts()).toJson(QJsonDocument::Compact).constData());
        return;
    }
    if (!inDesktopKeyringChild("Account.ASecondProcessListsTheAccountFromTheDesktopKeyring", "AMBREL_KEYRING_CHILD"))
        return;

    MessageRecorder log;
    auto account = start(true, true);
    ASSERT_TRUE(redirect(*account, authorize(*account)).ok);
    // Saving is asynchronous, and the reader must not start before it is done. The doubled spaces
    // belong to the logged text and have to match.
    ASSERT_TRUE(waitUntil([&] { return log.count(QtInfoMsg, "Saved  \"Halvorn Account OAuth\"  to keychain") == 1; }, 30000))
        << log.messages(QtWarningMsg).join('\n').toStdString();

    QProcess reader;
    // Copies this process's environment, including the address of the private bus, so that the
    // reader reaches the same keyring.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("AMBREL_KEYRING_READER", "1");
    reader.setProcessEnvironment(environment);
    // Brings the reader's log into the output too, so it is covered by the search for secrets
    // below.
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=Account.ASecondProcessListsTheAccountFromTheDesktopKeyring" });
    ASSERT_TRUE(reader.waitForFinished(60000));
    const QByteArray output = reader.readAll();
    EXPECT_EQ(reader.exitCode(), 0) << output.toStdString();
    // An exact text is possible because the JSON is compact and its keys are sorted. It also shows
    // that the list holds no token.
    EXPECT_TRUE(output.contains(R"(ACCOUNTS [{"email":"demo@halvorn.example","full_name":"User demo","sub":"demo"}])"))
        << output.toStdString();

    // Nothing secret in either process's log, the settings or the preferences.
    QStringList lines = QString::fromUtf8(output).split('\n');
    for (QtMsgType type : { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg })
        lines += log.messages(type);
    QFile settingsText(home.filePath(".settings.json"));
    settingsText.open(QIODevice::ReadOnly);
    QFile preferencesText(JavaPreferences::storagePath(QUORVAN_KEY_PATH));
    preferencesText.open(QIODevice::ReadOnly);
    lines << QString::fromUtf8(settingsText.readAll()) << QString::fromUtf8(preferencesText.readAll());
    const QStringList secrets = QStringList { QStringLiteral("uid-demo") } + bearerTokens();
    // At least one token must have been collected. Otherwise the loop below would search for the
    // user id alone and pass without having tested the tokens.
    ASSERT_GT(secrets.size(), 1);
    for (const QString& secret : secrets)
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// The sign-in as the user meets it: the page asks for it, the browser follows
// the server's redirect to the program's own scheme, a second start hands that
// URL to the protocol handler, and the desktop keyring ends up holding the
// token the server issued.
TEST_F(Account, ThePageSignsInThroughTheProtocolHandlerIntoTheDesktopKeyring)
{
    if (!inDesktopKeyringChild("Account.ThePageSignsInThroughTheProtocolHandlerIntoTheDesktopKeyring", "AMBREL_PAGE_SIGN_IN_CHILD"))
        return;

    MessageRecorder log;
    auto account = start(true, true);
    // A new keyring has no entry yet; the sign-in has to create it.
    EXPECT_EQ(onWorker<Result<void>>([&] { return account->loadTokensOnStart(); }).error, "keychain Halvorn Account OAuth is empty");
    RecordingNotifications notifications;
    UIApiConnector connector(nullptr);
    SelfApi api({ nullptr, nullptr, nullptr, nullptr, &progress }, { account.get(), nullptr, nullptr }, settings.get(), nullptr, &connector,
        nullptr);
    HalvornProtocolHandler handler(nullptr, nullptr, settings.get(), account.get(), &notifications);
    QList<QPair<QString, QJsonObject>> pageEvents;
    // Connected before the sign-in starts, and the events are kept in order, since the checks
    // below look at their number and at the last one.
    QObject::connect(&api, &SelfApi::apiSignal, &api, [&](const QString& name, const QJsonObject& data) {
        pageEvents.append({ name, data });
    });
    api.apiReady();
    auto eventsNamed = [&](const QString& name) {
        QList<QJsonObject> found;
        for (const auto& event : pageEvents)
            if (event.first == name)
                found << event.second;
        return found;
    };

    // Starts from the page's own call and not from login(), so the way through the api is part of
    // the test.
    const QString location = browse([&] { ASSERT_TRUE(api.apiCall(QJsonObject { { "method", "hvAccountLogin" } }).ok); });
    ASSERT_TRUE(location.startsWith("halvorn://ambrel/hva/auth?")) << location.toStdString();
    handler.handle(location);

    ASSERT_TRUE(waitUntil([&] { return !eventsNamed("hvAccountLoggedIn").isEmpty(); }, 60000))
        << notifications.errors().join('\n').toStdString();
    EXPECT_EQ(eventsNamed("hvAccountLoggedIn"),
        (QList<QJsonObject> { { { "success", true }, { "message", "You are logged in as User demo (demo)" } } }));
    // Settings may change several times during a sign-in, so the wait looks at the latest event
    // and not at the first.
    ASSERT_TRUE(waitUntil([&] {
        const QList<QJsonObject> changes = eventsNamed("settingsChanged");
        return !changes.isEmpty() && changes.last().value("halvorn_account")["active"] == "demo";
    }));
    EXPECT_EQ(eventsNamed("settingsChanged").last().value("halvorn_account")["accounts"].toArray().size(), 1);
    EXPECT_EQ(notifications.errors(), QStringList());
    EXPECT_EQ(requestsTo("/oauth2/token", "verifier valid"), 1);

    // The desktop keyring, read afresh, holds the token the server was shown.
    ASSERT_TRUE(waitUntil([&] { return log.count(QtInfoMsg, "Saved  \"Halvorn Account OAuth\"  to keychain") == 1; }, 30000))
        << log.messages(QtWarningMsg).join('\n').toStdString();
    // Builds a new store for each call, so the answer comes from the keyring and not from
    // something the account object remembers.
    auto readKeyring = [&] {
        QtKeychainSecretStore keyring;
        QObject context;
        std::optional<Result<std::optional<QString>>> read;
        keyring.read(SERVICE, HVA_KEYCHAIN_KEY, &context, [&](const Result<std::optional<QString>>& result) { read = result; });
        EXPECT_TRUE(waitUntil([&] { return read.has_value(); }, 30000));
        EXPECT_TRUE(read && read->ok && read->value.has_value());
        // A failed read gives an empty object, so the comparisons that follow fail as ordinary
        // checks and no empty optional is read.
        return read && read->ok ? QJsonDocument::fromJson(read->value.value_or(QString()).toUtf8()).object() : QJsonObject();
    };
    const QJsonObject stored = readKeyring();
    const QString accessToken = stored["demo"]["token"]["access_token"].toString();
    EXPECT_FALSE(accessToken.isEmpty());
    // Links the two ends: the token in the keyring is one that the client really presented to the
    // server.
    EXPECT_TRUE(bearerTokens().contains(accessToken));
    EXPECT_EQ(stored["demo"]["details"]["sub"], "demo");
    EXPECT_EQ(sharedUserId(), "uid-demo");

    // The same redirect handed over again is refused and changes nothing.
    handler.handle(location);
    ASSERT_TRUE(waitUntil([&] { return !notifications.errors().isEmpty(); }));
    EXPECT_EQ(notifications.errors(), QStringList { "Incorrect OAuth2 state provided" });
    // A state that is not valid is reported as a notification and sends the page no second
    // outcome.
    EXPECT_EQ(eventsNamed("hvAccountLoggedIn").size(), 1);
    EXPECT_EQ(readKeyring(), stored);
}

// Where credentials may go. The configuration document names the sign-in
// server: it counts only when it came over https or plain http on this
// machine. A token, a code or a verifier goes only to https or to plain http
// on this machine; otherwise the account area reads why. Another machine's
// plain http is reached through a watching proxy, which must see nothing.
TEST_F(Account, CredentialsGoOnlyOverHttpsOrToThisMachine)
{
    QTemporaryDir keys;
    QString certificate;
    QString key;
    ASSERT_TRUE(TestHttpServer::makeSelfSignedCertificate(keys.path(), &certificate, &key));
    const QString publisherUrl = publisher.url("").toString();
    // Names the publisher as sign-in server. A configuration that was accepted thus shows as the
    // publisher's address and one that was not as the fallback.
    const QByteArray namingPublisher = R"(<c><url type="oauth2" enabled="true" value=")" + publisherUrl.toUtf8() + R"("/></c>)";
    // One handler for both roles, told apart by the request's path. Its user id differs from the
    // publisher's "uid-demo", so the stored id shows which server answered.
    const auto answering = [namingPublisher](const TestHttpServer::Request& request) {
        TestHttpServer::Response response;
        if (request.target.startsWith(PublisherServices::ACCOUNT_CONFIG_PATH.toUtf8()))
            response.body = namingPublisher;
        else
            response.body = R"({"status":"OK","uid":"uid-elsewhere"})";
        return response;
    };
    TestHttpServer tls(answering, certificate, key);
    // Would give the same valid answers as the https server. If the program asked it, the sign-in
    // would work, so an unused proxy means that the address was judged and not the answer.
    TestHttpServer proxy(answering);
    const RemoteHostThroughProxy watched("remote.example", proxy.port());
    // This process trusts the throw-away certificate for the test's length.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    // Replaces the whole list of authorities, so for now https connections of this process accept
    // just this certificate.
    trusting.setCaCertificates(QSslCertificate::fromPath(certificate));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QString https = tls.url("");
    const QString remoteHttp = QStringLiteral("http://remote.example");
    const QString fallback = QStringLiteral("http://127.0.0.1:9");

    // The addresses vary one at a time: the first three cases change where the configuration comes
    // from, the last two where the account service is.
    const struct {
        const char* addresses;
        QString configServer;
        QString accountServer;
        QString signInServer; // whom the client sends the code, the verifier and tokens
        QString refusal; // the account area's sentence, without its first words
    } cases[] = {
        { "configuration over another machine's plain http", remoteHttp, publisherUrl, fallback, QString() },
        { "configuration over https", https, publisherUrl, publisherUrl, QString() },
        { "configuration over plain http on this machine", publisherUrl, publisherUrl, publisherUrl, QString() },
        { "account service over another machine's plain http", publisherUrl, remoteHttp, publisherUrl,
            ": the account service's address http://remote.example is not a secure (https) address, so the program does not send your "
            "sign-in there." },
        { "account service over https", publisherUrl, https, publisherUrl, QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addresses);
        // Both variables are set before start(), so that each case has a new account object that
        // sees its addresses.
        environment.set(PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE, c.configServer.toUtf8());
        environment.set(PublisherServices::ACCOUNT_SERVER_VARIABLE, c.accountServer.toUtf8());
        const int tlsBefore = tls.requests().size();
        auto account = start();
        EXPECT_EQ(account->oauthClient()->getBaseUrl(), c.signInServer);
        // The configuration was not accepted. That is the whole point of this case, and nothing
        // listens for a sign-in at the fallback.
        if (c.signInServer == fallback)
            continue;
        if (!c.refusal.isEmpty()) {
            const Result<void> refused = account->login();
            ASSERT_FALSE(refused.ok);
            // The same reason follows two different beginnings: "Sign-in was not started" from
            // login() and "Sign-in was refused" from a redirect.
            EXPECT_EQ(refused.error, "Sign-in was not started" + c.refusal);
            // A redirect that comes all the same exchanges no code.
            QSignalSpy failed(account.get(), &HVAccount::signInFailed);
            const int tokenRequests = requestsTo("/oauth2/token");
            // A genuine state, so that the redirect is not turned away for its state before the
            // account service's address is looked at.
            const QString state = QUrlQuery(QUrl(account->oauthClient()->getAuthUrl())).queryItemValue("state");
            EXPECT_EQ(redirect(*account, "halvorn://ambrel/hva/auth?code=c0de&state=" + state).error, "Sign-in was refused" + c.refusal);
            ASSERT_EQ(failed.size(), 1);
            EXPECT_EQ(failed.first().first().toString(), "Sign-in was refused" + c.refusal);
            // No code went out, although the sign-in server itself is acceptable here: one bad
            // address stops the whole exchange.
            EXPECT_EQ(requestsTo("/oauth2/token"), tokenRequests);
            continue;
        }
        QSignalSpy loggedIn(account.get(), &HVAccount::loggedIn);
        ASSERT_TRUE(redirect(*account, authorize(*account)).ok);
        ASSERT_EQ(loggedIn.size(), 1);
        EXPECT_TRUE(loggedIn.first().first().toBool()) << loggedIn.first().last().toString().toStdString();
        if (c.accountServer == https) {
            EXPECT_EQ(sharedUserId(), "uid-elsewhere");
            // Compared with the count from before this case, because the https server already
            // answered the configuration request of an earlier one.
            EXPECT_GT(tls.requests().size(), tlsBefore);
            // The positive half of the rule: over https the token is sent, even to a server other
            // than the one that issued it.
            EXPECT_TRUE(tls.requests().last().header("authorization").toLower().startsWith("bearer "))
                << tls.requests().last().target.toStdString();
        }
    }
    // The default configuration belongs to the whole process, so later tests must get the old one
    // back.
    QSslConfiguration::setDefaultConfiguration(before);
    // Covers the cases together: neither the configuration request nor a token reached the other
    // machine's plain http address.
    EXPECT_TRUE(proxy.requests().isEmpty());
}
