#include "foundation/DownloadSession.h"

#include "DownloadSessionFixture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

namespace {

TEST_F(PublisherTest, StatusDecidesTheOutcome)
{
    ASSERT_TRUE(publisher.putFile("/feed", "feed"));
    struct Case {
        QJsonObject fault;
        bool success;
        DownloadStatus outcome;
        QString error; // checked when not empty
    };
    // Only the whole body counts as a download: a 304 to a request without a
    // condition, an informational or a transformed answer are failures that
    // name the status, and write nothing.
    const Case cases[] = {
        { {}, true, COMPLETED, {} },
        { { { "status", 304 } }, false, NONE, "Unexpected HTTP status 304" },
        { { { "status", 199 } }, false, NONE, "Unexpected HTTP status 199" },
        { { { "status", 203 } }, false, NONE, "Unexpected HTTP status 203" },
        { { { "status", 299 } }, false, NONE, "Unexpected HTTP status 299" },
        { { { "status", 404 } }, false, NONE, {} },
        { { { "status", 500 } }, false, NONE, {} },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(publisher.setFaults({ { "/feed", c.fault } }));
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const DownloadResult result = get(url("/feed"), &output);
        const QString label = QJsonDocument(c.fault).toJson(QJsonDocument::Compact);
        EXPECT_EQ(result.ok, c.success) << label.toStdString() << " " << result.error().toStdString();
        EXPECT_EQ(result.status, c.outcome) << label.toStdString();
        EXPECT_EQ(result.error().isEmpty(), c.success) << label.toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result.error(), c.error) << label.toStdString();
            EXPECT_EQ(output.data(), QByteArray()) << label.toStdString();
        }
    }
}

// The same answers to a package download leave no file that passes for
// complete, and a redirect loop ends with its own reason, with or without
// credentials on the request.
TEST_F(PublisherTest, DownloadsFailOnAnswersOtherThanTheFile)
{
    ASSERT_TRUE(publisher.putFile("/package", randomBytes(1000)));
    const QString path = QDir(dataDir.path()).filePath("package");
    struct Case {
        QJsonObject fault;
        QString error;
    };
    const Case cases[] = {
        { { { "status", 304 } }, "Expected status 200 but was 304" },
        { { { "status", 199 } }, "Expected status 200 but was 199" },
        { { { "status", 203 } }, "Expected status 200 but was 203" },
        { { { "redirect", "/package" } }, "Too many redirects" },
    };
    for (const Case& c : cases) {
        const QString label = QJsonDocument(c.fault).toJson(QJsonDocument::Compact);
        ASSERT_TRUE(publisher.setFaults({ { "/package", c.fault } }));
        auto progress = makeProgress();
        const Result<void> result = getFile(url("/package"), path, progress.get());
        EXPECT_EQ(result.error, c.error) << label.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), 0) << label.toStdString();
    }

    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult withCredentials = get(url("/package"), &output, 0, std::nullopt, QString("Bearer loop-token"));
    EXPECT_FALSE(withCredentials.ok);
    EXPECT_EQ(withCredentials.error(), "Too many redirects");
    EXPECT_EQ(withCredentials.status, NONE);
    EXPECT_EQ(output.data(), QByteArray());

    // A conditional request is the one a 304 answers.
    ASSERT_TRUE(publisher.setFaults({ { "/package", QJsonObject { { "status", 304 } } } }));
    const DownloadResult conditional = get(url("/package"), &output, 0, QString("Sat, 12 Dec 2026 10:00:00 GMT"));
    EXPECT_TRUE(conditional.ok) << conditional.error().toStdString();
    EXPECT_EQ(conditional.status, NOT_MODIFIED);
}

// Credentials that the server keeps redirecting to another host: each hop
// drops them and starts again, but not forever.
TEST_F(PublisherTest, ACrossHostRedirectLoopWithCredentialsEnds)
{
    LocalPublisher other;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(other.setFaults({ { "/back", QJsonObject { { "redirect", url("/away") } } } }));
    ASSERT_TRUE(publisher.setFaults({ { "/away", QJsonObject { { "redirect", other.url("/back").toString() } } } }));
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result = get(url("/away"), &output, 0, std::nullopt, QString("Bearer loop-token"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error(), "Too many redirects");
    EXPECT_EQ(output.data(), QByteArray());
}

TEST_F(PublisherTest, NotModifiedAnswerToAConditionalGet)
{
    ASSERT_TRUE(publisher.putFile("/feed", "feed"));
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult fresh = get(url("/feed"), &output);
    ASSERT_EQ(fresh.status, COMPLETED);
    ASSERT_TRUE(fresh.lastModified.has_value());
    EXPECT_TRUE(fresh.etag.has_value());
    EXPECT_TRUE(*fresh.acceptRanges);

    const DownloadResult again = get(url("/feed"), &output, 0, fresh.lastModified);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.status, NOT_MODIFIED);
}

TEST_F(PublisherTest, SizeLimitAllowsExactlyTheLimit)
{
    const QByteArray body = randomBytes(4000);
    ASSERT_TRUE(publisher.putFile("/package", body));
    struct Case {
        qint64 limit;
        bool success;
    };
    for (const Case& c : { Case { 4000, true }, Case { 3999, false }, Case { 0, true }, Case { -1, true } }) {
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const DownloadResult result = get(url("/package"), &output, c.limit);
        EXPECT_EQ(result.ok, c.success) << c.limit;
        if (c.success) {
            EXPECT_EQ(sha256(output.data()), sha256(body)) << c.limit;
        } else {
            EXPECT_EQ(result.error(), "File size exceeds limit 3999 bytes");
            EXPECT_LT(output.size(), 4000);
        }
    }
}

// The inactivity limit of the tests that wait for a stall, and the
// program's own default for the others.
constexpr int STALL_LIMIT_MS = 2000;
constexpr int DEFAULT_LIMIT_MS = 300000;

TEST_F(PublisherTest, InactivityTimeoutAbortsAStalledReplyButNotASlowOne)
{
    const QByteArray body = randomBytes(2000);
    ASSERT_TRUE(publisher.putFile("/stall", body));
    ASSERT_TRUE(publisher.putFile("/slow", body));
    // The slow reply takes 3 s in all, longer than the inactivity limit, but
    // never pauses longer than 150 ms; the limit leaves a busy machine room.
    ASSERT_TRUE(publisher.setFaults({ { "/stall", QJsonObject { { "stall_after_headers_ms", 20000 } } },
        { "/slow", QJsonObject { { "slow_ms", 150 }, { "chunk", 100 } } } }));
    setTimeout(STALL_LIMIT_MS);
    QBuffer stalled;
    stalled.open(QIODevice::WriteOnly);
    const DownloadResult timedOut = get(url("/stall"), &stalled);
    EXPECT_EQ(timedOut.error(), "Connection timeout");
    EXPECT_EQ(timedOut.status, NONE);

    QBuffer slow;
    slow.open(QIODevice::WriteOnly);
    const DownloadResult complete = get(url("/slow"), &slow);
    EXPECT_TRUE(complete.ok) << complete.error().toStdString();
    EXPECT_EQ(sha256(slow.data()), sha256(body));
}

// Each way an exchange fails, told in words for the user: the status with
// its reason phrase, a server nobody answers for, a cut, a body past the
// limit, a stall; the technical text stays the error.
TEST_F(PublisherTest, FailuresAreToldInWordsForTheUser)
{
    const QByteArray body = randomBytes(2000);
    ASSERT_TRUE(publisher.putFile("/file", body));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    const QString nobody = QStringLiteral("http://127.0.0.1:%1/file").arg(closedPort);
    closed.close();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(publisher.port());
    struct Case {
        QJsonObject fault;
        QString url;
        qint64 sizeLimit;
        QString problem;
    };
    const Case cases[] = {
        { { { "status", 503 } }, {}, 0, "the server answered 503 Service Unavailable" },
        { { { "status", 404 } }, {}, 0, "the server answered 404 Not Found" },
        { {}, nobody, 0, QStringLiteral("could not reach the download server 127.0.0.1:%1: connection refused").arg(closedPort) },
        { { { "drop_after", 100 } }, {}, 0, "the download server " + server + " closed the connection before the end" },
        { {}, {}, 1000, "the download was larger than announced" },
        { { { "stall_after_headers_ms", 20000 } }, {}, 0, "the download server " + server + " stopped answering" },
    };
    for (const Case& c : cases) {
        // Only the stall waits for the inactivity limit; the other answers
        // must not be taken for a stall on a busy machine.
        setTimeout(c.fault.contains("stall_after_headers_ms") ? STALL_LIMIT_MS : DEFAULT_LIMIT_MS);
        ASSERT_TRUE(publisher.setFaults({ { "/file", c.fault } }));
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const QString address = c.url.isEmpty() ? url("/file") : c.url;
        const DownloadResult result = get(address, &output, c.sizeLimit);
        ASSERT_FALSE(result.ok) << c.problem.toStdString();
        EXPECT_EQ(result.problemForUser(QUrl(address)), c.problem) << result.error().toStdString();
    }
    EXPECT_EQ(DownloadResult::failureSentence("Could not check for updates", "the server answered 503 Service Unavailable"),
        "Could not check for updates: the server answered 503 Service Unavailable");
    EXPECT_EQ(DownloadResult::failureSentence(
                  "Could not check for updates", "could not reach the download server 127.0.0.1:9: connection refused"),
        "Could not reach the download server 127.0.0.1:9: connection refused");
}

TEST_F(PublisherTest, AuthorizationStaysWithTheOriginalHostOnRedirects)
{
    LocalPublisher other;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(other.putFile("/target", "elsewhere"));
    ASSERT_TRUE(publisher.putFile("/target", "here"));
    ASSERT_TRUE(publisher.setFaults({ { "/same", QJsonObject { { "redirect", "/target" } } },
        { "/away", QJsonObject { { "redirect", other.url("/target").toString() } } } }));

    QBuffer same;
    same.open(QIODevice::WriteOnly);
    const DownloadResult sameResult = get(url("/same"), &same, 0, std::nullopt, QString("Bearer token-1"));
    EXPECT_TRUE(sameResult.ok) << sameResult.error().toStdString();
    EXPECT_EQ(same.data(), "here");
    const QJsonArray followed = requestsFor("/target");
    ASSERT_EQ(followed.size(), 1);
    EXPECT_EQ(followed[0]["headers"]["Authorization"].toString(), "Bearer token-1");

    QBuffer away;
    away.open(QIODevice::WriteOnly);
    const DownloadResult awayResult = get(url("/away"), &away, 0, std::nullopt, QString("Bearer token-2"));
    EXPECT_TRUE(awayResult.ok) << awayResult.error().toStdString();
    EXPECT_EQ(away.data(), "elsewhere");
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests().at(0)["headers"].toObject().contains("Authorization"));

    // Without credentials the network layer follows to the other host by itself.
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    EXPECT_TRUE(get(url("/away"), &plain).ok);
    EXPECT_EQ(plain.data(), "elsewhere");
}

} // namespace
