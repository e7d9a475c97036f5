/*
 * Exercises DownloadSession through real HTTP exchanges with servers and proxies run by the tests,
 * and checks the result, the file on disk and the requests that the other side saw. The session
 * runs on a worker thread while the test thread keeps delivering events, so results come back
 * through variables captured by reference and may be read only once the worker has finished. The
 * fixtures build on each other: settings and progress first, then a publisher with faults per
 * path, then a large package whose first transfer breaks. Faults must be in place before the
 * request they are meant for. Two plain tests at the end check static helpers without any network.
 */
#include "foundation/DownloadSession.h"

#include "foundation/Build.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "install/ApplicationPackageVerifier.h"
#include "support/InMemorySecretStore.h"
#include "support/LocalPublisher.h"
#include "support/MessageRecorder.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSslError>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/evp.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

using Request = TestHttpServer::Request;
using Response = TestHttpServer::Response;
using Resource = TestHttpServer::Resource;

// The seed is fixed, so the same size gives the same bytes in every run and in every call. The
// size must be a multiple of four and fit an int.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(42);
    // Fills whole 32-bit words: 1000 bytes take 250 of them. A remainder of one to three bytes
    // would keep its uninitialized content.
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / int(sizeof(quint32)));
    return bytes;
}

// Gives lower-case hex, the form in which the tests compare digests and write them into a feed
// item.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened reads as empty, so a caller cannot tell a missing file from one
// without content.
QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Base of the fixtures: settings in a temporary directory, secrets in memory, and helpers that run
// one job in a session of its own. googletest builds a new fixture for each test, so nothing set
// here carries over to the next one.
class DownloadSessionTest : public ::testing::Test {
protected:
    DownloadSessionTest()
        : settings(QDir(dataDir.path()).filePath(".settings.json"), nullptr, &secrets)
    {
    }

    // Replaces one top-level section by way of the JSON form. The section is swapped as a whole,
    // not merged: after setTimeout(400) the object handed to SelfSettings holds download_timeout
    // as the sole member of "network".
    void changeSettings(const QString& section, const QJsonObject& members)
    {
        settings.updateSettings([&](SelfSettings& s) {
            QJsonObject object = s.toJson();
            object.insert(section, members);
            s = SelfSettings(object);
        });
    }

    void setTimeout(int ms) { changeSettings("network", QJsonObject { { "download_timeout", ms } }); }

    // The returned pointer owns the progress. Jobs get it as a raw pointer, so it has to outlive
    // the worker that uses it.
    std::unique_ptr<ActionProgress> makeProgress()
    {
        return std::unique_ptr<ActionProgress>(progressManager.createProgress("Downloading", ActionProgress::NORMAL, true));
    }

    // Runs the client on a worker thread, as the program does, while this
    // thread keeps delivering events (cancel requests among them).
    void onWorker(const std::function<void(DownloadSession&)>& job)
    {
        // The session is created inside the thread function, so it belongs to the worker thread
        // and is destroyed there before the thread ends. The job is copied into the thread, but
        // what the job captured by reference stays with the caller.
        std::unique_ptr<QThread> thread(QThread::create([this, job] {
            DownloadSession session(&settings);
            job(session);
        }));
        thread->start();
        // Waiting for the end of the thread is what lets the caller read the job's result without
        // a lock: nothing writes to it any more.
        ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }, 120000));
    }

    // Runs one GET with a fresh progress, so a cancel in one request cannot reach the next. The
    // condition and the credentials come last here, unlike in DownloadSession::get, so that most
    // tests can leave them out.
    DownloadResult get(const QString& url, QIODevice* output, qint64 sizeLimit = 0, const Option<QString>& ifModifiedSince = optionNoValue(),
        const Option<QString>& authorization = optionNoValue())
    {
        auto progress = makeProgress();
        DownloadResult result;
        onWorker([&](DownloadSession& session) { result = session.get(url, ifModifiedSince, output, sizeLimit, progress.get(), authorization); });
        return result;
    }

    // Takes the progress from the caller, who may want to prepare it or look at it afterwards. The
    // observer, when given, is called on the worker thread.
    Result<void> getFile(const QString& url, const QString& path, ActionProgress* progress, qint64 sizeLimit = 0,
        const DownloadAction::WriteObserver& written = {})
    {
        // Starts as a failure, so that a job that did not get to run cannot pass for a finished
        // download.
        Result<void> result = errorResult("not run");
        onWorker([&](DownloadSession& session) { result = session.getFile(url, path, sizeLimit, progress, written); });
        return result;
    }

    // The order of these members matters: settings is built from the directory and the address of
    // the secret store, so both must be declared before it, and both outlive it.
    QTemporaryDir dataDir;
    InMemorySecretStore secrets;
    SettingsManager settings;
    ProgressManager progressManager { nullptr, 3600 * 1000 };
};

// Sends a GET, a form POST and a JSON POST to one server, then checks the recorded requests by
// their position, so the order of the calls is part of the test.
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
                        .post(server.url("/form"), optionNoValue(), &sink, 0, progress.get(),
                            QMap<QString, QString> { { "b", "x y&z" }, { "a", "AZaz09-._~/" } }, optionNoValue())
                        .ok);
        EXPECT_TRUE(session.post(server.url("/json"), optionNoValue(), &sink, 0, progress.get(), QJsonObject { { "event", "start" } })
                        .ok);
    });

    const QList<Request> requests = server.requests();
    // The count has to hold before the list is indexed, hence the ASSERT.
    ASSERT_EQ(requests.size(), 3);
    const Request& plain = requests[0];
    EXPECT_EQ(plain.header("User-Agent"), Build::UserAgent.toUtf8());
    // Asks for the body without compression, so that sizes and range offsets refer to the bytes of
    // the file itself.
    EXPECT_EQ(plain.header("Accept-Encoding"), "identity");
    EXPECT_EQ(plain.header("If-Modified-Since"), "Sat, 12 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(plain.header("Authorization"), "Bearer abc");
    // The age is in seconds: a cache on the way may answer with a copy up to 10800 / 3600 = 3
    // hours old and must ask the server again after that.
    EXPECT_EQ(plain.header("Cache-Control"), "max-age=10800, must-revalidate");

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    // QMap sorts by key, so "a" comes first although "b" was given first. Letters, digits and -._~
    // stay as they are, while the slash becomes %2F, the ampersand %26 and the space %20 rather
    // than a plus sign.
    EXPECT_EQ(requests[1].body, "a=AZaz09-._~%2F&b=x%20y%26z");
    // An option without a value must leave its header out, not send an empty one.
    EXPECT_FALSE(requests[1].headers.contains("authorization"));
    EXPECT_FALSE(requests[1].headers.contains("if-modified-since"));

    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].body, "{\"event\":\"start\"}");
}

// The local publisher (tools/publisher) as the program meets it: files with
// their validators, and faults switched per path.
class PublisherTest : public DownloadSessionTest {
protected:
    // The publisher starts here and not in a constructor because ASSERT needs a void function to
    // return from. A fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString(); }

    QString url(const QString& path) const { return publisher.url(path).toString(); }

    // Picks the logged requests for one path, in their logged order, so that a test with redirects
    // can count the hops to each path separately.
    QJsonArray requestsFor(const QString& path) const
    {
        QJsonArray matching;
        for (const QJsonValue& request : publisher.requests()) {
            if (request["path"].toString() == path)
                matching.append(request);
        }
        return matching;
    }

    LocalPublisher publisher;
};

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
        // The empty fault of the first case has the file served as usual. That case is the
        // control: it shows that the failures after it come from the status and not from the
        // setup.
        ASSERT_TRUE(publisher.setFaults({ { "/feed", c.fault } }));
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const DownloadResult result = get(url("/feed"), &output);
        // The fault itself names the case in failure messages, for instance {"status":304}.
        const QString label = QJsonDocument(c.fault).toJson(QJsonDocument::Compact);
        EXPECT_EQ(result.ok, c.success) << label.toStdString() << " " << result.error().toStdString();
        EXPECT_EQ(result.status, c.outcome) << label.toStdString();
        EXPECT_EQ(result.error().isEmpty(), c.success) << label.toStdString();
        // The 404 and 500 cases leave the text open. The check above still demands that they
        // report some error.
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
    // The redirect must stay the last case: the request with credentials after the loop runs
    // against the fault that this case leaves in place, where /package leads to itself.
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
        // QFileInfo reports size 0 for a missing file as well as for an empty one, so both count
        // as nothing left behind.
        EXPECT_EQ(QFileInfo(path).size(), 0) << label.toStdString();
    }

    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult withCredentials = get(url("/package"), &output, 0, optionNoValue(), QString("Bearer loop-token"));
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
    // The first publisher's /away leads to /back on the second, which leads to /away again. The
    // chain has no end of its own, so only a limit on the client's side can finish the request.
    ASSERT_TRUE(other.setFaults({ { "/back", QJsonObject { { "redirect", url("/away") } } } }));
    ASSERT_TRUE(publisher.setFaults({ { "/away", QJsonObject { { "redirect", other.url("/back").toString() } } } }));
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result = get(url("/away"), &output, 0, optionNoValue(), QString("Bearer loop-token"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error(), "Too many redirects");
    EXPECT_EQ(output.data(), QByteArray());
}

// Fetches the file once, then sends the date from that answer back as the condition of a second
// request for the unchanged file.
TEST_F(PublisherTest, NotModifiedAnswerToAConditionalGet)
{
    ASSERT_TRUE(publisher.putFile("/feed", "feed"));
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult fresh = get(url("/feed"), &output);
    ASSERT_EQ(fresh.status, COMPLETED);
    // Fatal, because without a date the second request would carry no condition and could not show
    // what is tested.
    ASSERT_TRUE(fresh.lastModified.present);
    EXPECT_TRUE(fresh.etag.present);
    EXPECT_TRUE(fresh.acceptRanges.get());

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
    // The body has 4000 bytes, so a limit of 4000 just admits it and 3999 is one byte short. Zero
    // and a negative limit both mean no limit.
    for (const Case& c : { Case { 4000, true }, Case { 3999, false }, Case { 0, true }, Case { -1, true } }) {
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const DownloadResult result = get(url("/package"), &output, c.limit);
        EXPECT_EQ(result.ok, c.success) << c.limit;
        if (c.success) {
            EXPECT_EQ(sha256(output.data()), sha256(body)) << c.limit;
        } else {
            EXPECT_EQ(result.error(), "File size exceeds limit 3999 bytes");
            // Part of the body may have reached the output before the limit was noticed, but not
            // the whole of it.
            EXPECT_LT(output.size(), 4000);
        }
    }
}

TEST_F(PublisherTest, InactivityTimeoutAbortsAStalledReplyButNotASlowOne)
{
    const QByteArray body = randomBytes(2000);
    ASSERT_TRUE(publisher.putFile("/stall", body));
    ASSERT_TRUE(publisher.putFile("/slow", body));
    // The stall of 20000 ms is far longer than the timeout set below, so the timeout has to end
    // that request. The slow body of 2000 bytes goes out in 20 chunks of 100, and bytes that keep
    // arriving hold the inactivity watch off, however long the whole takes.
    ASSERT_TRUE(publisher.setFaults({ { "/stall", QJsonObject { { "stall_after_headers_ms", 20000 } } },
        { "/slow", QJsonObject { { "slow_ms", 20 }, { "chunk", 100 } } } }));
    setTimeout(400);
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
    // Listening for a moment makes the system choose a free port. Once the socket is closed nobody
    // answers there, which gives the refused connection for one of the cases.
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
    // An empty URL stands for the publisher's own file. The case with the limit needs no fault, as
    // the body of 2000 bytes is already larger than 1000.
    const Case cases[] = {
        { { { "status", 503 } }, {}, 0, "the server answered 503 Service Unavailable" },
        { { { "status", 404 } }, {}, 0, "the server answered 404 Not Found" },
        { {}, nobody, 0, QStringLiteral("could not reach the download server 127.0.0.1:%1: connection refused").arg(closedPort) },
        { { { "drop_after", 100 } }, {}, 0, "the download server " + server + " closed the connection before the end" },
        { {}, {}, 1000, "the download was larger than announced" },
        { { { "stall_after_headers_ms", 20000 } }, {}, 0, "the download server " + server + " stopped answering" },
    };
    // Needed for the stall alone: without a short timeout that case would wait for the 20 seconds
    // of its fault.
    setTimeout(400);
    for (const Case& c : cases) {
        ASSERT_TRUE(publisher.setFaults({ { "/file", c.fault } }));
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const QString address = c.url.isEmpty() ? url("/file") : c.url;
        const DownloadResult result = get(address, &output, c.sizeLimit);
        ASSERT_FALSE(result.ok) << c.problem.toStdString();
        // The requested address is passed in so that the text can name host and port. The
        // technical error is printed only when the comparison fails.
        EXPECT_EQ(result.problemForUser(QUrl(address)), c.problem) << result.error().toStdString();
    }
    // A problem about the server's answer follows the given opening after a colon. One that
    // already begins with "could not reach" takes the place of the opening and gets a capital
    // letter, so the user does not read "could not" twice.
    EXPECT_EQ(DownloadResult::failureSentence("Could not check for updates", "the server answered 503 Service Unavailable"),
        "Could not check for updates: the server answered 503 Service Unavailable");
    EXPECT_EQ(DownloadResult::failureSentence(
                  "Could not check for updates", "could not reach the download server 127.0.0.1:9: connection refused"),
        "Could not reach the download server 127.0.0.1:9: connection refused");
}

// The server's certificate is signed by itself, so the TLS handshake has to fail. The empty output
// shows that no part of the body got through.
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
    // The expected text is taken from Qt, so it follows Qt's own wording. The space at the end is
    // part of the error text.
    EXPECT_EQ(result.error(), QSslError(QSslError::SelfSignedCertificate).errorString() + " ");
    EXPECT_EQ(result.status, NONE);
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

    // Cancelled before the session sees it, so the request has to end without a connection. The
    // count at the end of the test confirms it.
    auto early = makeProgress();
    early->cancel();
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    DownloadResult before;
    onWorker([&](DownloadSession& session) { before = session.get(server.url("/a"), optionNoValue(), &output, 0, early.get(), optionNoValue()); });
    EXPECT_EQ(before.error(), "Operation cancelled");

    auto progress = makeProgress();
    DownloadResult during;
    // A thread of its own instead of onWorker, which would block here until the job ends. The test
    // thread has to stay free to cancel in the middle.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        during = session.get(server.url("/b"), optionNoValue(), &output, 0, progress.get(), optionNoValue());
    }));
    worker->start();
    // Once the server has the request, the cancel meets an exchange that is under way. The server
    // stalls after the headers, so the request cannot complete first.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    // Goes through the manager by id, while the early case above calls cancel on the progress
    // itself.
    progressManager.cancelProgress(progress->id());
    ASSERT_TRUE(waitUntil([&] { return worker->isFinished(); }));
    EXPECT_EQ(during.error(), "Operation cancelled");
    EXPECT_EQ(server.requests().size(), 1); // the early cancel sent nothing
}

// Records the log lines of the test, for checks of what the client logs.
class LogCapture {
public:
    // Qt takes a plain function pointer as handler, so the lambda cannot capture this object and
    // finds the list through the static pointer. Hence only one capture can be active at a time.
    LogCapture()
    {
        QMutexLocker lock(&s_mutex);
        s_lines = &m_lines;
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            // Messages arrive from the worker as well as from the test thread, and the list is
            // shared by both.
            QMutexLocker lock(&s_mutex);
            if (s_lines)
                s_lines->append(message);
        });
    }
    ~LogCapture()
    {
        // The handler goes first, then the pointer is cleared under the lock. A message already on
        // its way on another thread either lands before that or finds a null pointer and is
        // dropped. Passing nullptr brings back Qt's default handler, not one installed earlier.
        qInstallMessageHandler(nullptr);
        QMutexLocker lock(&s_mutex);
        s_lines = nullptr;
    }
    QStringList lines() const
    {
        // Returns a copy made under the lock, so the caller can walk through it while more
        // messages come in.
        QMutexLocker lock(&s_mutex);
        return m_lines;
    }
    // Counts the lines that begin with the text, so the variable part of a message may follow it.
    int count(const QString& start) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.startsWith(start) ? 1 : 0;
        return n;
    }

private:
    static QMutex s_mutex;
    static QStringList* s_lines;
    QStringList m_lines;
};
QMutex LogCapture::s_mutex;
QStringList* LogCapture::s_lines = nullptr;

// A proxy that asks for Basic credentials and, once given the right ones,
// answers the request itself.
class ProxyTest : public DownloadSessionTest {
protected:
    ProxyTest()
        : proxy([this](const Request& request) {
            Response response;
            // Basic authentication sends "user:password" in Base64, so exactly one pair of name
            // and password gets past this check. Other requests, and those without the header, get
            // the challenge.
            if (request.header("Proxy-Authorization") != "Basic " + QByteArray("user:right").toBase64()) {
                ++challenges;
                // Status 407 together with the Proxy-Authenticate header is what makes the client
                // look for proxy credentials and try again.
                response.status = 407;
                response.setHeader("Proxy-Authenticate", "Basic realm=\"test\"");
                return response;
            }
            // A plain HTTP request to a proxy names the full URL as its target, so the answer
            // shows both that the proxy was used and what it was asked for.
            response.body = "through " + request.target;
            return response;
        })
    {
        // The network layer never proxies loopback addresses: the requests
        // below name a host that only the proxy "knows".
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
    }
    // The application proxy applies to the whole process, so it has to be taken back or the tests
    // that follow would go through a proxy that is gone.
    ~ProxyTest() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    // The name goes into the settings and the password into the secret store, from where the
    // settings fetch it.
    void useCredentials(const QString& user, const QString& password)
    {
        changeSettings("proxy", QJsonObject { { "auth", QJsonObject { { "username", user } } } });
        secrets.setSecret("Ambrel", "system-proxy", password);
        settings.fetchProxyPassword();
        // The password may arrive only after fetchProxyPassword returns. A request sent before
        // that would meet the proxy without it.
        ASSERT_TRUE(waitUntil([&] { return settings.getProxyPassword() == password; }));
    }

    // Declared before the proxy because the proxy's handler writes to it: the counter exists
    // before the server starts and until after it has stopped.
    std::atomic<int> challenges { 0 };
    TestHttpServer proxy;
};

TEST_F(ProxyTest, StoredCredentialsAnswerTheProxy)
{
    useCredentials("user", "right");
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    const DownloadResult result = get("http://downloads.invalid/tool", &output);
    EXPECT_TRUE(result.ok) << result.error().toStdString();
    // The .invalid domain is reserved and does not resolve, so this body can have come only by way
    // of the proxy.
    EXPECT_EQ(output.data(), "through http://downloads.invalid/tool");
}

TEST_F(ProxyTest, WrongCredentialsAreOfferedFourTimesThenForgotten)
{
    // Installed before the first request, so that the counts below cover every attempt.
    LogCapture log;
    useCredentials("user", "wrong");
    auto progress = makeProgress();
    int failures = 0;
    onWorker([&](DownloadSession& session) {
        // One session: the attempts are counted per session.
        for (int i = 0; i < 6; ++i) {
            QBuffer output;
            output.open(QIODevice::WriteOnly);
            failures += !session.get("http://downloads.invalid/tool", optionNoValue(), &output, 0, progress.get(), optionNoValue()).ok;
        }
    });
    // All six requests fail, but the log shows the password offered four times in total and the
    // limit reported once: after that there are no credentials left to offer.
    EXPECT_EQ(failures, 6);
    // The fallback "gone" tells a removed secret from an empty one. The wait ends on either
    // change, and the last check then requires that the entry is still there with an empty
    // password.
    ASSERT_TRUE(waitUntil([&] { return secrets.secret("Ambrel", "system-proxy").valueOr("gone") != "wrong"; }));
    EXPECT_EQ(log.count("Using username"), 4);
    EXPECT_EQ(log.count("Exceed proxy authentication attempts limit"), 1);
    EXPECT_EQ(secrets.secret("Ambrel", "system-proxy").valueOr("gone"), "");
}

TEST_F(ProxyTest, MissingCredentialsAreAskedFor)
{
    QMutex mutex;
    QStringList asked;
    // With a direct connection the lambda runs in the thread that emits the signal, which can be
    // the worker. The address is therefore recorded without waiting for an event loop, and the
    // list needs the mutex.
    QObject::connect(
        &settings, &SettingsManager::proxyCredentialsRequired, &settings,
        [&](const QString& proxyUrl) {
            QMutexLocker lock(&mutex);
            asked << proxyUrl;
        },
        Qt::DirectConnection);
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    EXPECT_FALSE(get("http://downloads.invalid/tool", &output).ok);
    QMutexLocker lock(&mutex);
    ASSERT_FALSE(asked.isEmpty());
    // The signal carries host and port without a scheme.
    EXPECT_EQ(asked.first(), QString("127.0.0.1:%1").arg(proxy.port()));
}

// Plants a secret in each of five places, two query parameters, a cookie, a response header and
// the request's credentials, and looks for each of them in each log line.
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
    const DownloadResult result = get(server.url("/oauth/token?code=code-secret&state=state-secret"), &output, 0, optionNoValue(),
        QString("Bearer bearer-secret"));
    const QStringList lines = log->lines();
    // Ends the capture before the checks, so that their own output goes to the default handler.
    // The lines were copied above because they go with the object.
    log.reset();

    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error().contains("code-secret"));
    ASSERT_FALSE(lines.isEmpty());
    // Guards against an empty success: the absence of secrets means something only if the response
    // was logged at all.
    bool sawResponse = false;
    for (const QString& line : lines) {
        for (const char* secret : { "code-secret", "state-secret", "cookie-secret", "header-secret", "bearer-secret" })
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        sawResponse = sawResponse || line.startsWith("Download Response:");
    }
    EXPECT_TRUE(sawResponse);
}

TEST_F(PublisherTest, AuthorizationStaysWithTheOriginalHostOnRedirects)
{
    LocalPublisher other;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(other.putFile("/target", "elsewhere"));
    ASSERT_TRUE(publisher.putFile("/target", "here"));
    // /same redirects by a relative path and stays on this publisher, while /away names the full
    // address on the other one.
    ASSERT_TRUE(publisher.setFaults({ { "/same", QJsonObject { { "redirect", "/target" } } },
        { "/away", QJsonObject { { "redirect", other.url("/target").toString() } } } }));

    QBuffer same;
    same.open(QIODevice::WriteOnly);
    const DownloadResult sameResult = get(url("/same"), &same, 0, optionNoValue(), QString("Bearer token-1"));
    EXPECT_TRUE(sameResult.ok) << sameResult.error().toStdString();
    EXPECT_EQ(same.data(), "here");
    // Only the redirect from /same has led here so far, so the one entry is the followed request.
    const QJsonArray followed = requestsFor("/target");
    ASSERT_EQ(followed.size(), 1);
    EXPECT_EQ(followed[0]["headers"]["Authorization"].toString(), "Bearer token-1");

    QBuffer away;
    away.open(QIODevice::WriteOnly);
    const DownloadResult awayResult = get(url("/away"), &away, 0, optionNoValue(), QString("Bearer token-2"));
    EXPECT_TRUE(awayResult.ok) << awayResult.error().toStdString();
    EXPECT_EQ(away.data(), "elsewhere");
    // Checked before the fetch without credentials below, which adds a second request to this log.
    ASSERT_EQ(other.requests().size(), 1);
    // Asks for the key itself, as reading a missing value as a string would look the same as an
    // empty header.
    EXPECT_FALSE(other.requests().at(0)["headers"].toObject().contains("Authorization"));

    // Without credentials the network layer follows to the other host by itself.
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    EXPECT_TRUE(get(url("/away"), &plain).ok);
    EXPECT_EQ(plain.data(), "elsewhere");
}

// The resumable download of a 64 MiB package from the publisher.
class ResumeTest : public PublisherTest {
protected:
    static constexpr qint64 kSize = 64 * 1024 * 1024;
    static constexpr qint64 kDropAt = 1024 * 1024;

    void SetUp() override
    {
        PublisherTest::SetUp();
        ASSERT_TRUE(publisher.putFile("/package.tar.gz", body));
    }

    // The first request is dropped after 1 MiB (with `first` besides); the
    // later ones get `later`.
    void faults(const QJsonObject& first, const QJsonObject& later = {})
    {
        ASSERT_TRUE(publisher.setFaults({ { "/package.tar.gz", droppedOnce(first, later) } }));
    }

    // Adds the drop to a copy of the given fault. With nothing in `first` and
    // {"ignore_range":true} as `later`, the first request breaks after 1048576 bytes and the ones
    // after it get the ignore_range fault. The keys drop_after, times and then replace any of the
    // same name in `first`.
    static QJsonObject droppedOnce(const QJsonObject& first = {}, const QJsonObject& later = {})
    {
        QJsonObject once = first;
        once.insert("drop_after", kDropAt);
        once.insert("times", 1);
        once.insert("then", later);
        return once;
    }

    // A publisher of the case's own, its fault count and request log fresh,
    // serving the package with these faults. Null when it did not start.
    std::unique_ptr<LocalPublisher> ownPublisher(const QJsonObject& packageFaults) const
    {
        auto own = std::make_unique<LocalPublisher>();
        if (!own->start() || !own->putFile("/package.tar.gz", body))
            return nullptr;
        if (!packageFaults.isEmpty() && !own->setFaults({ { "/package.tar.gz", packageFaults } }))
            return nullptr;
        return own;
    }

    // Where a ranged request starts, -1 without a range. The first transfer
    // ends at the drop, or a little before it on a busy machine, where the
    // drop can overtake the last bytes sent before it.
    static qint64 rangeStart(const QJsonValue& request)
    {
        const QString range = request["headers"]["Range"].toString();
        if (!range.startsWith(QLatin1String("bytes=")) || !range.endsWith(QLatin1Char('-')))
            return -1;
        // Cuts off the six characters of "bytes=" and the dash at the end: "bytes=1048576-" has 14
        // characters, so 14 - 7 = 7 of them remain, "1048576". A range with an end, such as
        // "bytes=0-99", was already turned down above.
        return range.mid(6, range.size() - 7).toLongLong();
    }

    const QByteArray body = randomBytes(kSize);
    // Uses the directory of the base fixture, which is built before the members of this class.
    const QString path = QDir(dataDir.path()).filePath("package.tar.gz");
};

TEST_F(ResumeTest, ADroppedTransferResumesFromTheBytesOnDisk)
{
    faults({});
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(100, 'x')); // truncated before the download starts
    stale.close();

    auto progress = makeProgress();
    progress->totalSteps(kSize);
    const Result<void> result = getFile(url("/package.tar.gz"), path, progress.get(), kSize);
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    const QJsonArray requests = requestsFor("/package.tar.gz");
    // One request for the whole file and one for the rest: the single drop costs a single retry.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0]["headers"].toObject().contains("Range"));
    EXPECT_GT(rangeStart(requests[1]), 0);
    // A resume starts at the bytes that reached the disk, so at the drop point at the latest.
    EXPECT_LE(rangeStart(requests[1]), kDropAt);
    // The digest of the whole file covers the seam between the two transfers, and also shows that
    // nothing of the stale content survived.
    EXPECT_EQ(sha256(fileContent(path)), sha256(body));
}

// The digest the verifier takes for a resumed download is the one taken
// while its bytes were written; once the file changes, the file is read.
TEST_F(ResumeTest, TheDigestTakenWhileWritingVerifiesTheResumedFile)
{
    faults({});
    const QString digest = QString::fromLatin1(sha256(body));
    // JSON numbers are doubles, which hold the package size of 67108864 exactly. The checksum
    // names SHA-256, the digest that is asked for below.
    const RemoteFeedItem item(QJsonObject { { "id", "tool" },
        { "package",
            QJsonObject { { "type", "tar.gz" }, { "size", double(kSize) },
                { "checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", digest } } } } } } });
    const std::unique_ptr<StreamedDigests> streamed = ApplicationPackageVerifier::streamedDigestsFor(item);
    QList<qint64> positions;
    auto progress = makeProgress();
    const Result<void> downloaded
        = getFile(url("/package.tar.gz"), path, progress.get(), kSize, [&](qint64 position, const QByteArray& bytes) {
              // Runs on the worker thread. The list and the digests need no lock, because the test
              // thread reads them only after getFile has returned.
              positions.append(position);
              streamed->add(position, bytes);
          });
    ASSERT_TRUE(downloaded.ok) << downloaded.error.toStdString();
    const QJsonArray requests = requestsFor("/package.tar.gz");
    ASSERT_GE(requests.size(), 2);
    const qint64 resumedAt = rangeStart(requests[1]);
    EXPECT_GT(resumedAt, 0);
    EXPECT_LE(resumedAt, kDropAt);
    EXPECT_TRUE(positions.contains(resumedAt)) << "the resumed part continues where the first transfer ended";
    // Comes after the last byte was added and before the digest is asked for. From here on the
    // digest stands for the file as it now is on disk.
    streamed->seal(path);
    EXPECT_EQ(streamed->digestOf(EVP_sha256(), path).value, digest);

    // This log line tells the two ways apart: it appears when the verifier uses the streamed
    // digest and not when it reads the file.
    const QString taken = QStringLiteral("Checksum of \"%1\" taken while it was written").arg(path);
    {
        MessageRecorder log;
        const Result<void> verified = ApplicationPackageVerifier::verify(item, path, streamed.get());
        EXPECT_TRUE(verified.ok) << verified.error.toStdString();
        EXPECT_EQ(log.count(QtInfoMsg, taken), 1);
    }

    // One byte changed in place, the size kept: read again, and refused as
    // the reading verifier refuses it.
    const QDateTime written = QFileInfo(path).lastModified();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(kSize / 2));
    // Flipping the lowest bit gives a different byte whatever the value was. Writing it in place
    // leaves the size unchanged, so the size cannot give the change away.
    const char flipped = char(body.at(int(kSize / 2)) ^ 0x01);
    ASSERT_EQ(file.write(&flipped, 1), 1);
    // Moves the modification time one second past the recorded one, so that the change shows even
    // if the write falls close to the end of the download.
    ASSERT_TRUE(file.setFileTime(written.addSecs(1), QFileDevice::FileModificationTime));
    file.close();
    QByteArray corrupted = body;
    corrupted[int(kSize / 2)] = flipped;
    MessageRecorder log;
    const Result<void> refused = ApplicationPackageVerifier::verify(item, path, streamed.get());
    // The second call gets no streamed digests and has to read the file. Equal errors show that
    // the changed file was treated the same way in the first call.
    EXPECT_EQ(refused.error, ApplicationPackageVerifier::verify(item, path).error);
    EXPECT_EQ(refused.error,
        QStringLiteral("Wrong checksum for ") + path + QStringLiteral(" expect ") + digest + QStringLiteral(" got ")
            + QString::fromLatin1(sha256(corrupted)));
    EXPECT_EQ(log.count(QtInfoMsg, taken), 0);
}

TEST_F(ResumeTest, AFileThatReachedTheLimitIsNotResumedWithoutOne)
{
    // The connection breaks exactly at the limit: a resume could only add
    // bytes beyond it, so the download ends instead of going on unbounded.
    // On a busy machine the first transfer can end short of the drop; the
    // file is then below the limit, a resume is right, and the case is set up
    // afresh.
    bool reachedTheLimit = false;
    for (int attempt = 0; attempt < 3 && !reachedTheLimit; ++attempt) {
        // A new publisher for each attempt, because the drop happens once and the request log must
        // start empty.
        const std::unique_ptr<LocalPublisher> own = ownPublisher(droppedOnce());
        ASSERT_TRUE(own);
        QFile::remove(path);
        auto progress = makeProgress();
        const Result<void> result = getFile(own->url("/package.tar.gz").toString(), path, progress.get(), kDropAt);
        const QJsonArray requests = own->requests();
        ASSERT_FALSE(requests.isEmpty());
        // Stays -1 when there was one request only, or when the second one carried no range.
        const qint64 resumedAt = requests.size() > 1 ? rangeStart(requests[1]) : -1;
        // A resume from below the limit means that the first transfer ended early, so this attempt
        // proves nothing. A resume from exactly 1048576 is not skipped: it is the very request
        // that must not be made, and the count below fails on it.
        if (resumedAt >= 0 && resumedAt < kDropAt)
            continue;
        reachedTheLimit = true;
        EXPECT_EQ(result.error, QStringLiteral("File size exceeds limit %1 bytes").arg(kDropAt));
        EXPECT_EQ(requests.size(), 1);
        EXPECT_EQ(fileContent(path).size(), kDropAt);
    }
    EXPECT_TRUE(reachedTheLimit) << "the first transfer ended short of the drop in every attempt";
}

// Failures of this side end the download at once: another request for the
// rest of the file would only meet them again.
TEST_F(ResumeTest, ABodyPastTheLimitEndsTheDownloadAtOnce)
{
    const qint64 limit = kDropAt + 100;
    struct Case {
        const char* label;
        bool dropped;
        int requests;
    };
    // The limit is 1048576 + 100 bytes. Undropped, the 64 MiB body passes it in the first
    // transfer. Dropped, the first transfer stays below it and the resumed one runs past it, which
    // takes two requests.
    for (const Case& c : { Case { "the first transfer passes the limit", false, 1 },
             Case { "the resumed transfer passes the limit", true, 2 } }) {
        const std::unique_ptr<LocalPublisher> own = ownPublisher(c.dropped ? droppedOnce() : QJsonObject());
        ASSERT_TRUE(own) << c.label;
        auto progress = makeProgress();
        const Result<void> result = getFile(own->url("/package.tar.gz").toString(), path, progress.get(), limit);
        // The whole limit, also when the resumed request had only the rest of it.
        EXPECT_EQ(result.error, QStringLiteral("File size exceeds limit %1 bytes").arg(limit)) << c.label;
        EXPECT_EQ(own->requests().size(), c.requests) << c.label;
        EXPECT_LE(fileContent(path).size(), limit) << c.label;
    }
}

TEST_F(ResumeTest, AFileThatCannotBeWrittenEndsTheDownloadAtOnce)
{
    // The file size limit of this process makes the write past it fail.
    struct FileSizeLimit {
        rlimit saved {};
        void (*savedHandler)(int) = SIG_DFL;
        explicit FileSizeLimit(rlim_t bytes)
        {
            // By default this signal ends the process when a write passes the limit. Ignored, it
            // leaves the write to fail with an error that the download can report.
            savedHandler = std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            // Lowers only the soft limit. The hard limit stays, so the destructor can raise the
            // soft one again without special rights.
            limited.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~FileSizeLimit()
        {
            // Undone in reverse order, so the signal keeps being ignored as long as the low limit
            // is in force.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, savedHandler);
        }
    };
    auto progress = makeProgress();
    Result<void> result = errorResult("not run");
    {
        // Half of 1 MiB, 524288 bytes, is reached early in the package. The limit holds for the
        // whole process, the worker included, so it is kept to the scope of this one download.
        const FileSizeLimit small(kDropAt / 2);
        result = getFile(url("/package.tar.gz"), path, progress.get());
    }
    EXPECT_TRUE(result.error.startsWith(QLatin1String("Unable to write to disk: "))) << result.error.toStdString();
    EXPECT_EQ(requestsFor("/package.tar.gz").size(), 1);
}

TEST_F(ResumeTest, AChangedValidatorEndsTheDownload)
{
    // The first answer carries a made-up ETag and the ranged one the file's own. The mismatch can
    // show only in the second answer, hence two requests.
    faults({ { "etag", "\"an older build\"" } });
    auto progress = makeProgress();
    const Result<void> result = getFile(url("/package.tar.gz"), path, progress.get());
    EXPECT_EQ(result.error, "ETag changed. Download cannot be resumed");
    EXPECT_EQ(requestsFor("/package.tar.gz").size(), 2);
}

TEST_F(ResumeTest, AChangedTotalLengthEndsTheDownload)
{
    // The ranged answer gives the total as one byte more than the first one did, as if the file
    // had been replaced in between.
    faults({}, { { "range_total", kSize + 1 } });
    auto progress = makeProgress();
    const Result<void> result = getFile(url("/package.tar.gz"), path, progress.get());
    EXPECT_EQ(result.error, "Total length changed. Download cannot be resumed");
    const QJsonArray requests = requestsFor("/package.tar.gz");
    ASSERT_EQ(requests.size(), 2);
    // Nothing of the ranged answer was written.
    EXPECT_GT(rangeStart(requests[1]), 0);
    // The file still ends where the resume was to begin, so the bytes of the first transfer stay
    // and nothing follows them.
    EXPECT_EQ(fileContent(path).size(), rangeStart(requests[1]));
}

TEST_F(ResumeTest, AnAnswerThatDoesNotContinueTheFileIsNeverWritten)
{
    struct Case {
        const char* fault;
        const char* error;
    };
    // A 200 answer brings the file from its first byte, and a wrong Content-Range brings bytes
    // from some other place. Either would damage the file if it were appended to what is on disk.
    for (const Case& c : { Case { "ignore_range", "Expected status 206 but was 200" },
             Case { "wrong_content_range", "Invalid Content-Range returned" } }) {
        const std::unique_ptr<LocalPublisher> own = ownPublisher(droppedOnce({}, QJsonObject { { c.fault, true } }));
        ASSERT_TRUE(own) << c.fault;
        auto progress = makeProgress();
        const Result<void> result = getFile(own->url("/package.tar.gz").toString(), path, progress.get());
        EXPECT_EQ(result.error, c.error) << c.fault;
        const QJsonArray requests = own->requests();
        ASSERT_EQ(requests.size(), 2) << c.fault;
        const qint64 firstTransferEnd = rangeStart(requests[1]);
        EXPECT_GT(firstTransferEnd, 0) << c.fault;
        const QByteArray onDisk = fileContent(path);
        EXPECT_EQ(onDisk.size(), firstTransferEnd) << c.fault;
        // Compares the contents too: what remains must be the exact beginning of the package.
        EXPECT_EQ(sha256(onDisk), sha256(body.left(firstTransferEnd))) << c.fault;
    }
}

TEST_F(ResumeTest, CancelDuringThePauseEndsTheDownload)
{
    LogCapture log;
    // Without "times" the drop applies to every request, so the download cannot finish by itself
    // while the test is cancelling it.
    ASSERT_TRUE(publisher.setFaults({ { "/package.tar.gz", QJsonObject { { "drop_after", kDropAt } } } }));
    auto progress = makeProgress();
    Result<void> result = errorResult("not run");
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        // The limit of 0 means none, so only the drop and the cancel have a part in the outcome.
        result = session.getFile(url("/package.tar.gz"), path, 0, progress.get());
    }));
    worker->start();
    // The first transfer has delivered everything it will; the pause follows.
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("Finished request")) == 1; }));
    progressManager.cancelProgress(progress->id());
    progress->cancel(); // the flag, for a thread that sleeps rather than runs events
    ASSERT_TRUE(waitUntil([&] { return worker->isFinished(); }));
    EXPECT_EQ(result.error, "Operation cancelled");
    // The cancel came during the pause, so the next attempt was not sent.
    EXPECT_EQ(requestsFor("/package.tar.gz").size(), 1);
}

// While a broken transfer waits to try again, its progress says which
// attempt comes next, of how many, in how long and why; once bytes flow
// again it is an ordinary download.
TEST_F(ResumeTest, APauseSaysWhichAttemptComesWhenAndWhy)
{
    // With a drop after 0 bytes the file does not grow, so the second failure counts as the next
    // attempt in the same row. The fault applies twice, and the third request gets the whole file.
    QJsonObject empty { { "drop_after", 0 } };
    QJsonObject twice = empty;
    twice.insert("times", 2);
    ASSERT_TRUE(publisher.setFaults({ { "/package.tar.gz", twice } }));
    auto progress = makeProgress();
    QList<QJsonObject> retries;
    QJsonObject last;
    // Connected without a context object, so the lambda runs in whichever thread emits the signal.
    QObject::connect(&progressManager, &ProgressManager::progressUpdate, [&](const QJsonObject& total) {
        for (const QJsonValue item : total["subprogress"].toArray())
            if (item["id"].toString() == progress->id()) {
                last = item.toObject();
                if (last.contains("retry"))
                    retries << last["retry"].toObject();
            }
    });
    Result<void> result = errorResult("not run");
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        result = session.getFile(url("/package.tar.gz"), path, 0, progress.get());
    }));
    worker->start();
    ASSERT_TRUE(waitUntil([&] {
        // Computing the progress inside the wait condition takes a new sample at each poll, which
        // is how the pauses are seen while the worker sits in them.
        progressManager.calculateTotalProgress();
        return worker->isFinished();
    }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    QList<int> attempts;
    for (const QJsonObject& retry : qAsConst(retries)) {
        // One pause is sampled many times, so each attempt number is kept once, in the order of
        // first appearance.
        if (!attempts.contains(retry["attempt"].toInt()))
            attempts << retry["attempt"].toInt();
        EXPECT_EQ(retry["attempts"].toInt(), DownloadSession::MAX_ATTEMPTS_WITHOUT_GROWTH);
        EXPECT_GE(retry["seconds"].toInt(), 0);
        // Two seconds is the longer of the first two pauses that waitByAttempt gives, 500 and 2000
        // ms.
        EXPECT_LE(retry["seconds"].toInt(), 2);
        EXPECT_EQ(retry["reason"].toString(),
            QStringLiteral("the download server 127.0.0.1:%1 closed the connection before the end").arg(publisher.port()));
    }
    EXPECT_EQ(attempts, (QList<int> { 1, 2 }));
    // Takes one more sample after the download has ended, so that `last` shows the final state and
    // not one from before the bytes flowed.
    progressManager.calculateTotalProgress();
    EXPECT_FALSE(last.contains("retry")) << QJsonDocument(last).toJson().toStdString();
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
    // Each case lacks one of the two things a resume needs: the first has an ETag but no ranges,
    // the second has ranges but nothing to tell whether the file is still the same.
    const Case cases[] = {
        { "no byte ranges", Resource { body, "\"abc\"", "", false } },
        { "no validators", Resource { body, "", "", true } },
    };
    for (const Case& c : cases) {
        TestHttpServer server([&](const Request& request) {
            Response response = TestHttpServer::serve(request, c.resource);
            // Every answer breaks after 1 MiB of 4, so a second request would show up in the
            // server's log.
            response.dropAfter = 1024 * 1024;
            return response;
        });
        auto progress = makeProgress();
        const Result<void> result = getFile(server.url("/package"), path, progress.get());
        EXPECT_EQ(result.error, "Connection closed") << c.label;
        EXPECT_EQ(server.requests().size(), 1) << c.label;
    }

    quint16 closedPort = 0;
    {
        // Exists only to get a port. It is gone at the end of the scope, and the connection below
        // is then refused.
        TestHttpServer gone([](const Request&) { return Response(); });
        closedPort = gone.port();
    }
    auto progress = makeProgress();
    const Result<void> refused = getFile(QString("http://127.0.0.1:%1/package").arg(closedPort), path, progress.get());
    EXPECT_EQ(refused.error, "Connection refused");
}

// A body cut short of its announced length is no success, whatever the
// network layer says: it reports some such cuts as a finished reply. Many
// rounds, as its answer depends on timing.
TEST_F(DownloadSessionTest, ABodyCutShortOfItsLengthIsNoSuccess)
{
    TestHttpServer server([](const Request& request) {
        Response response = TestHttpServer::serve(request, Resource { "0123456789abcdefghij", "\"abc\"", "", false });
        // The body has 20 bytes and the connection ends after 7, so the answer falls 13 bytes
        // short.
        response.dropAfter = 7;
        return response;
    });
    for (int round = 0; round < 40; ++round) {
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const DownloadResult result = get(server.url("/file"), &output);
        EXPECT_FALSE(result.ok) << "round " << round << ": " << output.data().size() << " bytes";
        // Fewer than seven are possible, as the drop can overtake bytes already sent.
        EXPECT_LE(output.data().size(), 7);
    }
}

TEST(DownloadSessionValidators, UpdateIfNotSetOrCheckNotSame)
{
    struct Case {
        Option<QString> known;
        Option<QString> current;
        bool differs;
        Option<QString> knownAfter;
    };
    const Option<QString> none;
    // An unknown value is filled in from the current one and counts as no difference. A missing
    // current value changes nothing. Only two values that are both set and differ give true, and
    // the known one is then kept rather than overwritten.
    const Case cases[] = {
        { none, QString("a"), false, QString("a") },
        { QString("a"), none, false, QString("a") },
        { QString("a"), QString("a"), false, QString("a") },
        { QString("a"), QString("b"), true, QString("a") },
        { none, none, false, none },
    };
    for (const Case& c : cases) {
        // A copy, because the function may change its first argument.
        Option<QString> known = c.known;
        EXPECT_EQ(DownloadSession::updateIfNotSetOrCheckNotSame(known, c.current), c.differs);
        EXPECT_EQ(known, c.knownAfter);
    }
}

TEST(DownloadSessionWaits, PausesGrowByAttempt)
{
    // Attempts count from zero and the waits are in milliseconds. They do not shrink from one
    // attempt to the next, and the seven together come to 217500 ms, a little over three and a
    // half minutes.
    const int expected[] = { 500, 2000, 7000, 22000, 22000, 82000, 82000 };
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(DownloadSession::waitByAttempt(attempt), expected[attempt]) << attempt;
}

} // namespace
