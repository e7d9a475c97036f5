/*
 * Tests the local HTTP server that plays the feed and download servers: conditional requests, byte
 * ranges, path checks, switchable faults, key making and feed signing. Requests go through Qt's
 * network client with fetch(), or over a bare socket with rawGet() where the path must stay as
 * written. The fixture gives each of its tests a started publisher with one 20-byte file of fixed
 * age. The last two tests use freshly made keys instead, and check the signed output with the
 * program's own SignatureManager and loader.
 */
#include "support/LocalPublisher.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/SignatureManager.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// Twenty different bytes, so a piece of the body shows where it was cut: offset 2 is "2", offset
// 15 is "f".
const QByteArray BODY = "0123456789abcdefghij";

// What came back from one request. A status of 0 means no HTTP answer arrived, and header names
// are in lower case.
struct Response {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
};

Response fetch(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Keeps a cached answer from standing in for one of the publisher's.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    // Declared after the manager, so the reply is destroyed first; the manager is its parent and
    // would otherwise delete it too.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit); // only keeps a broken test from hanging
    loop.exec();
    Response response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.error = reply->error();
    response.body = reply->readAll();
    // Lower case lets the tests look headers up by one spelling, as HTTP header names ignore case.
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.insert(pair.first.toLower(), pair.second);
    return response;
}

// A request exactly as written, for paths a client library would tidy up.
QByteArray rawGet(quint16 port, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    // Connection: close asks the publisher to end the connection after its answer, which is what
    // ends the read loop below; on an open connection the last wait would take the full ten
    // seconds.
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer;
}

// Googletest makes a new fixture object for each test, so each has its own publisher and its
// request record starts empty.
class LocalPublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
        ASSERT_TRUE(publisher.putFile(QStringLiteral("packages/tool.bin"), BODY));
        ASSERT_TRUE(
            publisher.setModificationTime(QStringLiteral("packages/tool.bin"), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
    }

    LocalPublisher publisher;
};

} // namespace

TEST_F(LocalPublisherTest, AnswersConditionalRequests)
{
    const QUrl url = publisher.url(QStringLiteral("/packages/tool.bin"));
    const Response full = fetch(url);
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.body, BODY);
    EXPECT_EQ(full.headers.value("last-modified"), QByteArray("Sun, 01 Mar 2026 12:00:00 GMT"));
    // The tag is the publisher's to choose, so it's taken from the first answer rather than
    // written here.
    const QByteArray etag = full.headers.value("etag");
    ASSERT_FALSE(etag.isEmpty());

    // If-Modified-Since gives 304 from the file's own time onwards and 200 when even one second
    // earlier; a date that can't be read is ignored and the file is sent.
    const struct {
        const char* name;
        QByteArray header;
        QByteArray value;
        int status;
    } cases[] = {
        { "same time", "If-Modified-Since", "Sun, 01 Mar 2026 12:00:00 GMT", 304 },
        { "later time", "If-Modified-Since", "Mon, 02 Mar 2026 12:00:00 GMT", 304 },
        { "earlier time", "If-Modified-Since", "Sun, 01 Mar 2026 11:59:59 GMT", 200 },
        { "unreadable time", "If-Modified-Since", "yesterday", 200 },
        { "same tag", "If-None-Match", etag, 304 },
        { "other tag", "If-None-Match", "\"other\"", 200 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = fetch(url, { { c.header, c.value } });
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.status == 200 ? BODY : QByteArray());
    }

    const QJsonArray requests = publisher.requests();
    // One plain request and six conditional ones. Index 1 is the first conditional request, the
    // "same time" case.
    ASSERT_EQ(requests.size(), 7);
    EXPECT_EQ(requests.at(1).toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/packages/tool.bin"));
    EXPECT_EQ(requests.at(1).toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("If-Modified-Since")).toString(),
        QStringLiteral("Sun, 01 Mar 2026 12:00:00 GMT"));
}

TEST_F(LocalPublisherTest, ServesByteRanges)
{
    const QUrl url = publisher.url(QStringLiteral("/packages/tool.bin"));
    const QByteArray etag = fetch(url).headers.value("etag");
    // Ranges are inclusive and counted from 0: 2-5 is four bytes, -3 is the last three, and an end
    // past the file is cut to 19. Starting at 20, just past the last byte, gives 416. A stale
    // If-Range tag turns the request into one for the whole file, with status 200 and no
    // Content-Range.
    const struct {
        QByteArray range;
        QByteArray ifRange;
        int status;
        QByteArray contentRange;
        QByteArray body;
    } cases[] = {
        { "bytes=2-5", {}, 206, "bytes 2-5/20", "2345" },
        { "bytes=15-", {}, 206, "bytes 15-19/20", "fghij" },
        { "bytes=-3", {}, 206, "bytes 17-19/20", "hij" },
        { "bytes=18-99", {}, 206, "bytes 18-19/20", "ij" },
        { "bytes=20-", {}, 416, "bytes */20", "" },
        { "bytes=4-", etag, 206, "bytes 4-19/20", BODY.mid(4) },
        { "bytes=4-", "\"stale\"", 200, "", BODY },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.toStdString() + " " + c.ifRange.toStdString());
        QList<QPair<QByteArray, QByteArray>> headers { { "Range", c.range } };
        if (!c.ifRange.isEmpty())
            headers.append({ "If-Range", c.ifRange });
        const Response response = fetch(url, headers);
        EXPECT_EQ(response.status, c.status);
        // A missing header reads as empty bytes, which matches the empty entry in the table.
        EXPECT_EQ(response.headers.value("content-range"), c.contentRange);
        EXPECT_EQ(response.body, c.body);
    }
}

TEST_F(LocalPublisherTest, RefusesPathsOutsideItsFolder)
{
    // With no faults set, a 404 below is the publisher's own answer to the path.
    ASSERT_TRUE(publisher.setFaults(QJsonObject()));
    // Two ways out of the folder, plain and with %2e for each dot, then a doubled slash, a folder
    // and a name that doesn't exist; all get the same 404.
    for (const QByteArray& path : { QByteArray("/../faults.json"), QByteArray("/%2e%2e/faults.json"), QByteArray("/packages//tool.bin"),
             QByteArray("/packages"), QByteArray("/missing") }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(rawGet(publisher.port(), path).startsWith("HTTP/1.1 404 ")) << rawGet(publisher.port(), path).toStdString();
    }
}

TEST_F(LocalPublisherTest, InjectsSwitchableFaults)
{
    const QString path = QStringLiteral("/packages/tool.bin");
    const QUrl url = publisher.url(path);
    // Each call puts one fault in place of those set before, which is why the cases below need no
    // clearing between them.
    const auto faultOn = [&](const QJsonObject& fault) { ASSERT_TRUE(publisher.setFaults(QJsonObject { { path, fault } })); };

    // "times" limits a fault to that many answers: the first request fails and the second gets the
    // file. Without it, as in the 404 case, the fault stays.
    faultOn({ { "status", 500 }, { "times", 1 } });
    EXPECT_EQ(fetch(url).status, 500);
    EXPECT_EQ(fetch(url).body, BODY);

    faultOn({ { "status", 404 } });
    EXPECT_EQ(fetch(url).status, 404);
    EXPECT_EQ(fetch(url).status, 404);

    // The headers announce the whole body, then at most 7 bytes come. (Qt
    // reports such a drop as an error or, at times, as a short body.)
    faultOn({ { "drop_after", 7 } });
    const Response dropped = fetch(url);
    EXPECT_EQ(dropped.headers.value("content-length"), QByteArray::number(BODY.size()));
    EXPECT_LE(dropped.body.size(), 7);

    // The bytes asked for are 2-5, while the header claims 3-5.
    faultOn({ { "wrong_content_range", true } });
    EXPECT_EQ(fetch(url, { { "Range", "bytes=2-5" } }).headers.value("content-range"), QByteArray("bytes 3-5/20"));

    faultOn({ { "ignore_range", true } });
    const Response whole = fetch(url, { { "Range", "bytes=2-5" } });
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, BODY);

    // Five zero bytes follow the real body, so 25 arrive where 20 belong.
    faultOn({ { "oversize", 5 } });
    EXPECT_EQ(fetch(url).body, BODY + QByteArray(5, '\0'));

    // Delays and small pieces change the pace alone; the body must still arrive complete.
    faultOn({ { "slow_ms", 10 }, { "chunk", 6 }, { "stall_ms", 10 } });
    EXPECT_EQ(fetch(url).body, BODY);

    // The "*" fault applies to a path it doesn't name, even one with no file behind it, which
    // would otherwise be a 404.
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { "*", QJsonObject { { "status", 503 } } } }));
    EXPECT_EQ(fetch(publisher.url(QStringLiteral("/anything"))).status, 503);
}

// The publisher's own keys and signing must pass the program's strict check.
TEST(LocalPublisherSigning, SignsFeedsTheProgramAccepts)
{
    QTemporaryDir dir;
    const QString keys = dir.filePath(QStringLiteral("keys"));
    const Result<void> made = LocalPublisher::makeKeys(keys);
    ASSERT_TRUE(made.ok) << made.error.toStdString();
    const Result<QByteArray> document = LocalPublisher::signFeed(
        keys, R"({"feed_generation_time":"now","entries":[{"id":"a","version":"1","package":{"type":"tar.gz","os":"linux"}}]})");
    ASSERT_TRUE(document.ok) << document.error.toStdString();

    // The manager gets the root certificate alone, so acceptance rests on that file and on what
    // the document carries.
    const Result<SignatureManager*> created = SignatureManager::create(keys + QStringLiteral("/root.crt"), nullptr);
    ASSERT_TRUE(created.ok) << created.error.toStdString();
    std::unique_ptr<SignatureManager> manager(created.value);
    const Result<ParsedApplicationFeedJSON> parsed
        = ApplicationFeedJSONLoader(manager.get()).parse(QStringLiteral("local"), document.value);
    ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
    // The time is carried as plain text, so even "now" comes back unchanged.
    EXPECT_EQ(parsed.value.generationTime, QStringLiteral("now"));
    ASSERT_EQ(parsed.value.items.size(), 1);
    EXPECT_EQ(parsed.value.items.at(0).getApplicationType(), QStringLiteral("a"));
}

TEST(LocalPublisherDemoSite, ServesSignedFeedsWhosePackagesMatchTheirEntries)
{
    QTemporaryDir dir;
    const QString keys = dir.filePath(QStringLiteral("keys"));
    ASSERT_TRUE(LocalPublisher::makeKeys(keys).ok);
    LocalPublisher publisher;
    // Started with a key folder, the publisher offers signed feeds of its own; no file is put
    // here.
    ASSERT_TRUE(publisher.start(keys)) << publisher.errorText().toStdString();

    const Result<SignatureManager*> created = SignatureManager::create(keys + QStringLiteral("/root.crt"), nullptr);
    ASSERT_TRUE(created.ok) << created.error.toStdString();
    std::unique_ptr<SignatureManager> manager(created.value);
    const ApplicationFeedJSONLoader loader(manager.get());

    QList<RemoteFeedItem> items;
    // The public feed is asked for with a query, as the program does, and must be found by its
    // path all the same.
    for (const QString& path : { QStringLiteral("/feeds/v1/internal-feed.feed.xz.signed"),
             QStringLiteral("/ambrel/feeds/v1/public-feed.feed.xz.signed?uuid=u&build=Ambrel-1"),
             QStringLiteral("/ambrel/feeds/v1/thirdparty-feed.feed.xz.signed") }) {
        SCOPED_TRACE(path.toStdString());
        const Response response = fetch(publisher.url(path));
        ASSERT_EQ(response.status, 200);
        const Result<ParsedApplicationFeedJSON> parsed = loader.parse(path, response.body);
        ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
        items += parsed.value.items;
    }
    EXPECT_GE(items.size(), 30);

    // Two downloads, one from each end of the joined list.
    for (const RemoteFeedItem& item : { items.first(), items.last() }) {
        SCOPED_TRACE(item.getDownloadUrl().toStdString());
        const Response package = fetch(QUrl(item.getDownloadUrl()));
        ASSERT_EQ(package.status, 200);
        EXPECT_EQ(package.body.size(), item.getDownloadSize());
        const QJsonObject checksum = item.getPackageType().toJson().value(QStringLiteral("checksums")).toArray().at(0).toObject();
        EXPECT_EQ(checksum.value(QStringLiteral("alg")).toString(), QStringLiteral("sha-256"));
        // toHex() writes lower case, so the entry's digest has to be lower case too.
        EXPECT_EQ(checksum.value(QStringLiteral("value")).toString().toLatin1(),
            QCryptographicHash::hash(package.body, QCryptographicHash::Sha256).toHex());
    }
}
