/*
 * Runs downloads against a local HTTP server whose answers come from a lambda in the test, then
 * checks both what the client reports and what the server recorded. Simple requests go through the
 * fixture's get and getFile; where a test needs the session itself, it passes a lambda to onWorker
 * or starts a thread of its own. A progress object accompanies each direct session call and
 * carries cancellation into it. The plain tests at the end need no server: they feed tables to
 * static DownloadSession functions.
 */
#include "foundation/DownloadSession.h"

#include "DownloadSessionFixture.h"
#include "LogCapture.h"

#include "foundation/Build.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <QBuffer>
#include <QDir>
#include <QSslError>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

TEST_F(DownloadSessionTest, RequestsCarryTheFixedHeadersAndEncodedBodies)
{
    TestHttpServer server([](const Request&) {
        Response response;
        response.body = "ok";
        return response;
    });
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result = get(server.url("/feed"), &output, 0, QString("Sat, 12 Dec 2026 10:00:00 GMT"), QString("Bearer abc"));
    EXPECT_TRUE(result.ok) << result.error().toStdString();
    EXPECT_EQ(result.status, COMPLETED);
    EXPECT_EQ(output.data(), "ok");

    auto progress = makeProgress();
    onWorker([&](DownloadSession& session) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        EXPECT_TRUE(session
                        .post(server.url("/form"), std::nullopt, &sink, 0, progress.get(),
                            QMap<QString, QString> { { "b", "x y&z" }, { "a", "AZaz09-._~/" } }, std::nullopt)
                        .ok);
        EXPECT_TRUE(session.post(server.url("/json"), std::nullopt, &sink, 0, progress.get(), QJsonObject { { "event", "start" } }).ok);
    });

    const QList<Request> requests = server.requests();
    // Indexing below needs three entries, so a wrong count stops the test here. The order is that
    // of the calls: the get, the form post, the JSON post.
    ASSERT_EQ(requests.size(), 3);
    const Request& plain = requests[0];
    EXPECT_EQ(plain.header("User-Agent"), Build::UserAgent.toUtf8());
    EXPECT_EQ(plain.header("Accept-Encoding"), "identity");
    EXPECT_EQ(plain.header("If-Modified-Since"), "Sat, 12 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(plain.header("Authorization"), "Bearer abc");
    EXPECT_EQ(plain.header("Cache-Control"), "max-age=10800, must-revalidate");

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // QMap iterates in key order, so a comes first although b is listed first. Letters, digits and
    // - . _ ~ pass unchanged, while the slash becomes %2F, the space %20 rather than a plus, and
    // the ampersand %26 so that it cannot pass for a pair separator.
    EXPECT_EQ(requests[1].body, "a=AZaz09-._~%2F&b=x%20y%26z");
    // The posts were given neither value, so nothing from the earlier get may turn up in them.
    EXPECT_FALSE(requests[1].headers.contains("authorization"));
    EXPECT_FALSE(requests[1].headers.contains("if-modified-since"));

    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].body, "{\"event\":\"start\"}");
}

TEST_F(DownloadSessionTest, UntrustedCertificateFailsWithTheTlsErrorText)
{
    QTemporaryDir keys;
    QString certificate;
    QString key;
    ASSERT_TRUE(TestHttpServer::makeSelfSignedCertificate(keys.path(), &certificate, &key));
    TestHttpServer server(
        [](const Request&) {
            Response response;
            response.body = "secret";
            return response;
        },
        certificate, key);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result = get(server.url("/feed"), &output);
    // The expected text is the Qt message followed by one space, which is part of the comparison.
    // Taking the message from QSslError keeps its wording out of the test.
    EXPECT_EQ(result.error(), QSslError(QSslError::SelfSignedCertificate).errorString() + " ");
    EXPECT_EQ(result.status, NONE);
    // The handshake fails before any HTTP exchange, so no byte of the body can reach the buffer.
    EXPECT_TRUE(output.data().isEmpty());
}

TEST_F(DownloadSessionTest, CancellationEndsTheRequest)
{
    TestHttpServer server([](const Request&) {
        Response response;
        response.body = "never";
        response.stallAfterHeaders = true;
        return response;
    });
    setTimeout(0); // no inactivity watch: only the cancel can end the request

    auto early = makeProgress();
    // Cancelled before get is called, so the session has to notice a state that was already set,
    // not a change during the transfer.
    early->cancel();
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    DownloadResult before;
    onWorker(
        [&](DownloadSession& session) { before = session.get(server.url("/a"), std::nullopt, &output, 0, early.get(), std::nullopt); });
    EXPECT_EQ(before.error(), "Operation cancelled");

    auto progress = makeProgress();
    DownloadResult during;
    // The result of onWorker is read as soon as it returns, so it does not suit this half: the
    // test thread must stay free to cancel while get is still blocked.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        during = session.get(server.url("/b"), std::nullopt, &output, 0, progress.get(), std::nullopt);
    }));
    worker->start();
    // Waits until the request has reached the server, so that the cancel hits a running transfer
    // and does not repeat the early case.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    progressManager.cancelProgress(progress->id());
    // The worker writes the result, so it may be read only after the thread has finished.
    ASSERT_TRUE(waitUntil([&] { return worker->isFinished(); }));
    EXPECT_EQ(during.error(), "Operation cancelled");
    EXPECT_EQ(server.requests().size(), 1); // the early cancel sent nothing
}

TEST_F(DownloadSessionTest, LogsCarryNoSecrets)
{
    auto log = std::make_unique<LogCapture>();
    TestHttpServer server([](const Request&) {
        Response response;
        response.status = 404;
        response.setHeader("Set-Cookie", "session=cookie-secret");
        response.setHeader("X-Auth-Token", "header-secret");
        response.body = "missing";
        return response;
    });
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result
        = get(server.url("/oauth/token?code=code-secret&state=state-secret"), &output, 0, std::nullopt, QString("Bearer bearer-secret"));
    // The lines are copied out first because the next statement destroys the capture.
    const QStringList lines = log->messages();
    log.reset();

    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error().contains("code-secret"));
    ASSERT_FALSE(lines.isEmpty());
    bool sawResponse = false;
    for (const QString& line : lines) {
        // The secrets travel by different routes: two in the query string, two in response headers
        // and one in the request's authorization value.
        for (const char* secret : { "code-secret", "state-secret", "cookie-secret", "header-secret", "bearer-secret" })
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        sawResponse = sawResponse || line.startsWith("Download Response:");
    }
    // Without this, the loop above would also pass on a log that never mentioned the response, and
    // so prove nothing about its headers.
    EXPECT_TRUE(sawResponse);
}

// Answers the publisher never gives: no byte ranges, no validators, nobody listening.
TEST_F(DownloadSessionTest, AnswersThatCannotBeResumedEndAtOnce)
{
    const QByteArray body = randomBytes(4 * 1024 * 1024);
    const QString path = QDir(dataDir.path()).filePath("package.tar.gz");
    struct Case {
        const char* label;
        Resource resource;
    };
    // Each row lacks one thing: the first has a quoted tag but false in its last field, the second
    // has true there but no tag.
    const Case cases[] = {
        { "no byte ranges", Resource { body, "\"abc\"", "", false } },
        { "no validators", Resource { body, "", "", true } },
    };
    for (const Case& c : cases) {
        TestHttpServer server([&](const Request& request) {
            Response response = TestHttpServer::serve(request, c.resource);
            // The connection drops after 1 MiB of 4 MiB, so there is a partial download that a
            // resumable answer could have continued.
            response.dropAfter = 1024 * 1024;
            return response;
        });
        auto progress = makeProgress();
        const Result<void> result = getFile(server.url("/package"), path, progress.get());
        EXPECT_EQ(result.error, "Connection closed") << c.label;
        // The server is new for each row, so a count of one means that no second attempt was made.
        EXPECT_EQ(server.requests().size(), 1) << c.label;
    }

    quint16 closedPort = 0;
    {
        // Starting a server and letting it go out of scope yields a port number on which it no
        // longer listens.
        TestHttpServer gone([](const Request&) { return Response(); });
        closedPort = gone.port();
    }
    auto progress = makeProgress();
    const Result<void> refused = getFile(QString("http://127.0.0.1:%1/package").arg(closedPort), path, progress.get());
    EXPECT_EQ(refused.error, "Connection refused");
}

// A body cut short of its announced length is no success, whatever the
// network layer says: it reports some such cuts as a finished reply. Many
// rounds, as its answer depends on timing; the close follows the cut bytes at
// once or after a while, in turn.
TEST_F(DownloadSessionTest, ABodyCutShortOfItsLengthIsNoSuccess)
{
    static constexpr int lingersMs[] = { 0, 5, 30, 150 };
    // Atomic, so the count holds whichever thread runs the handler. It is declared before the
    // server and therefore outlives it.
    std::atomic<int> answered { 0 };
    TestHttpServer server([&answered](const Request& request) {
        Response response = TestHttpServer::serve(request, Resource { "0123456789abcdefghij", "\"abc\"", "", false });
        response.dropAfter = 7;
        // The count modulo 4 walks through the pauses: 0, 5, 30, 150, then 0 again. With one
        // request a round, 40 rounds use each pause ten times.
        response.dropLingerMs = lingersMs[answered++ % 4];
        return response;
    });
    for (int round = 0; round < 40; ++round) {
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const DownloadResult result = get(server.url("/file"), &output);
        EXPECT_FALSE(result.ok) << "round " << round << ": " << output.data().size() << " bytes";
        // Fewer than 7 bytes is fine, since timing decides how much arrives before the close. More
        // would mean that bytes were added from somewhere else, such as a second attempt.
        EXPECT_LE(output.data().size(), 7);
    }
}

TEST(DownloadSessionValidators, UpdateIfNotSetOrCheckNotSame)
{
    struct Case {
        std::optional<QString> known;
        std::optional<QString> current;
        bool differs;
        std::optional<QString> knownAfter;
    };
    const std::optional<QString> none;
    // Only two set values that differ count as a difference. An unset known value adopts the
    // current one, but a mismatch keeps the old: a against b gives true and leaves a.
    const Case cases[] = {
        { none, QString("a"), false, QString("a") },
        { QString("a"), none, false, QString("a") },
        { QString("a"), QString("a"), false, QString("a") },
        { QString("a"), QString("b"), true, QString("a") },
        { none, none, false, none },
    };
    for (const Case& c : cases) {
        // The function writes to its first argument and the rows are const, so each round works on
        // a copy.
        std::optional<QString> known = c.known;
        EXPECT_EQ(DownloadSession::updateIfNotSetOrCheckNotSame(known, c.current), c.differs);
        EXPECT_EQ(known, c.knownAfter);
    }
}

TEST(DownloadSessionWaits, PausesGrowByAttempt)
{
    // Attempts count from zero. The pause never shrinks but does not grow at every step: attempts
    // 3 and 4 both give 22000, attempts 5 and 6 both 82000.
    const int expected[] = { 500, 2000, 7000, 22000, 22000, 82000, 82000 };
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(DownloadSession::waitByAttempt(attempt), expected[attempt]) << attempt;
}

TEST(DownloadSessionWaits, RetryAfterIsHonouredWithinItsBound)
{
    // The clock is passed in, so date headers give exact waits: 07:28:05 against 07:28:00 is 5000
    // ms.
    const QDateTime now = QDateTime::fromString(QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT"), Qt::RFC2822Date);
    ASSERT_TRUE(now.isValid());
    // No value means the header gives no usable wait, which differs from 0, a wait of no length. A
    // past date gives 0, yet a negative number is rejected. A day, written as 86400 seconds or as
    // a date, is cut to the maximum.
    const struct {
        std::optional<QString> header;
        std::optional<int> wait;
    } cases[] = {
        { std::nullopt, std::nullopt },
        { QStringLiteral("2"), 2000 },
        { QStringLiteral(" 0 "), 0 },
        { QStringLiteral("86400"), DownloadSession::MAX_RETRY_AFTER_MS },
        { QStringLiteral("Wed, 21 Oct 2015 07:28:05 GMT"), 5000 },
        { QStringLiteral("Wed, 21 Oct 2015 07:27:00 GMT"), 0 },
        { QStringLiteral("Thu, 22 Oct 2015 07:28:00 GMT"), DownloadSession::MAX_RETRY_AFTER_MS },
        { QStringLiteral("-3"), std::nullopt },
        { QStringLiteral("soon"), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadSession::retryAfterMs(c.header, now), c.wait) << c.header.value_or("none").toStdString();
}

} // namespace
