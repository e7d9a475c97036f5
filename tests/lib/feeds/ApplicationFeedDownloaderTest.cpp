/*
 * Tests the feed downloader against local servers that offer signed feeds. A test publishes
 * documents, runs updateFeeds on a worker thread, and compares the application ids, log lines,
 * request counts and progress errors with what it expects. A downloader keeps the last good
 * content of each URL between refreshes. Tests of the fallback therefore refresh one downloader
 * repeatedly, and those that need no earlier content create a new one.
 */
#include "FeedRefreshFixture.h"
#include "SharedPki.h"

#include "feeds/ApplicationFeedDownloader.h"
#include "support/LocalPublisher.h"
#include "support/MessageRecorder.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

const QString A = QStringLiteral("/feeds/a.feed");
const QString B = QStringLiteral("/feeds/b.feed");
const QString C = QStringLiteral("/feeds/c.feed");

// Holds the publisher and the refresh fixture that the downloaders borrow from, so a downloader
// made here must not outlive the test.
class ApplicationFeedDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString(); }

    QString url(const QString& path) const { return publisher.url(path).toString(); }

    // Turns publisher paths into full URLs in the given order. The default check lets each URL
    // through; a test can pass one that returns an error to hold a URL back.
    std::unique_ptr<ApplicationFeedDownloader> makeDownloader(
        const QStringList& paths, const ApplicationFeedDownloader::AvailabilityCheck& check = [](const QString&) { return valueResult(); })
    {
        QList<QString> urls;
        for (const QString& path : paths)
            urls << url(path);
        return std::make_unique<ApplicationFeedDownloader>(
            SharedPki::get().manager.get(), urls, fixture.settings(), fixture.progress(), check);
    }

    // The worker writes into a local variable through a reference, so this relies on runOnWorker
    // returning only after the update is done.
    static ApplicationFeedDownloader::FeedLists refresh(ApplicationFeedDownloader& downloader)
    {
        ApplicationFeedDownloader::FeedLists lists;
        FeedRefreshFixture::runOnWorker([&] { lists = downloader.updateFeeds(false); });
        return lists;
    }

    // How often each path was requested.
    QMap<QString, int> requestCounts() const
    {
        // Counts all requests the publisher has recorded, so the numbers add up over several
        // refreshes and are not per refresh.
        QMap<QString, int> counts;
        for (const QJsonValue& request : publisher.requests())
            ++counts[request.toObject().value(QStringLiteral("path")).toString()];
        return counts;
    }

    LocalPublisher publisher;
    FeedRefreshFixture fixture;
};

} // namespace

// The feeds name each other in a loop, and C even names itself, so following includes ends only if
// each URL is taken once. The downloader starts with C and B, yet the lists come out in the order
// a, b, c.
TEST_F(ApplicationFeedDownloaderTest, FollowsIncludesOnceEachAndListsFeedsInUrlOrder)
{
    // c names a, b and itself; a names b; b names a: every feed once per refresh.
    ASSERT_TRUE(publisher.putFile(C, FeedRefreshFixture::signedFeed({ "c1", "c2" }, { url(A), url(B), url(C) }, { "c1" })));
    ASSERT_TRUE(publisher.putFile(A, FeedRefreshFixture::signedFeed({ "a1" }, { url(B) })));
    ASSERT_TRUE(publisher.putFile(B, FeedRefreshFixture::signedFeed({ "b1" }, { url(A) }, { "b1" })));
    auto downloader = makeDownloader({ C, B });

    // The second round uses the same downloader: the record of feeds already followed must start
    // anew, so each count goes from 1 to 2 and the lists stay the same.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const ApplicationFeedDownloader::FeedLists lists = refresh(*downloader);
        EXPECT_EQ(FeedRefreshFixture::applicationIds(lists.first), QStringList({ "a1", "b1", "c1", "c2" }));
        ASSERT_EQ(lists.second.size(), 2);
        // The second list follows the URL order too: b1 comes before c1 although C was given
        // first.
        EXPECT_EQ(lists.second.at(0).getApplicationType(), QStringLiteral("b1"));
        EXPECT_EQ(requestCounts(), (QMap<QString, int> { { A, round }, { B, round }, { C, round } }));
    }
}

// Takes a chain in which A names B and B names C through a good refresh, a partly failing one, a
// shortened one and a total failure.
TEST_F(ApplicationFeedDownloaderTest, FailingFeedsFallBackToTheirLastContentAndDroppedFeedsDisappear)
{
    ASSERT_TRUE(publisher.putFile(A, FeedRefreshFixture::signedFeed({ "a1" }, { url(B) })));
    ASSERT_TRUE(publisher.putFile(B, FeedRefreshFixture::signedFeed({ "b1" }, { url(C) })));
    ASSERT_TRUE(publisher.putFile(C, FeedRefreshFixture::signedFeed({ "c1" })));
    auto downloader = makeDownloader({ A });
    ASSERT_EQ(FeedRefreshFixture::applicationIds(refresh(*downloader).first), QStringList({ "a1", "b1", "c1" }));

    // a fails to download and b no longer verifies: both keep their content,
    // and the feeds that b names are still followed.
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { A, QJsonObject { { "status", 500 } } } }));
    ASSERT_TRUE(publisher.putFile(B, "not a signed document"));
    // Moves the file's time a day ahead so that the new content is not taken for the unchanged old
    // one; two writes within a second could carry the same HTTP date.
    ASSERT_TRUE(publisher.setModificationTime(B, QDateTime::currentDateTimeUtc().addDays(1)));
    MessageRecorder recorder;
    EXPECT_EQ(FeedRefreshFixture::applicationIds(refresh(*downloader).first), QStringList({ "a1", "b1", "c1" }));
    EXPECT_EQ(recorder.count(QtInfoMsg, QStringLiteral("Reusing older downloaded feed content for \"%1\"").arg(url(A))), 1);
    EXPECT_EQ(recorder.count(QtInfoMsg, QStringLiteral("Reusing older downloaded feed content for \"%1\"").arg(url(B))), 1);
    // C is reached only through B, whose new document is unusable. A second request for C shows
    // that the includes in B's kept content were followed.
    EXPECT_EQ(requestCounts().value(C), 2);
    // Kept content counts as a result, so the user gets no connection error here, though
    // lastProblem still gives the reason.
    EXPECT_TRUE(fixture.progressErrors().isEmpty());
    // The first feed that could not be fetched anew tells the user why.
    EXPECT_EQ(downloader->lastProblem(), "the server answered 500 Internal Server Error");

    // a, back and new, no longer names b: b and c are gone.
    ASSERT_TRUE(publisher.setFaults(QJsonObject()));
    ASSERT_TRUE(publisher.putFile(A, FeedRefreshFixture::signedFeed({ "a2" })));
    ASSERT_TRUE(publisher.setModificationTime(A, QDateTime::currentDateTimeUtc().addDays(1)));
    EXPECT_EQ(FeedRefreshFixture::applicationIds(refresh(*downloader).first), QStringList({ "a2" }));
    // A refresh without failures clears the problem of the one before.
    EXPECT_EQ(downloader->lastProblem(), QString());
    // The "*" entry applies the fault to all paths. The fallback must now be a2, the content
    // fetched last, and not the earlier a1.
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { "*", QJsonObject { { "status", 503 } } } }));
    EXPECT_EQ(FeedRefreshFixture::applicationIds(refresh(*downloader).first), QStringList({ "a2" }));
    EXPECT_EQ(downloader->lastProblem(), "the server answered 503 Service Unavailable");
}

// The limit is 1048576 bytes, that is 1024 times 1024, and it is inclusive: a body of that size is
// parsed, a larger one is refused with a warning.
TEST_F(ApplicationFeedDownloaderTest, BodyOfExactlyTheSizeLimitIsParsedAndOneByteMoreIsNot)
{
    const QByteArray document = FeedRefreshFixture::signedFeedOfSize({ "big" }, 1048576);
    // Makes sure that the document really sits on the limit; a shorter one would pass without
    // testing the edge.
    ASSERT_EQ(document.size(), 1048576);
    ASSERT_TRUE(publisher.putFile(A, document));

    auto downloader = makeDownloader({ A });
    EXPECT_EQ(FeedRefreshFixture::applicationIds(refresh(*downloader).first), QStringList({ "big" }));

    // The first downloader holds "big" from its good refresh and would fall back to it, hiding the
    // refusal. A new one has nothing to fall back to, so its list must be empty.
    auto fresh = makeDownloader({ A });
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { A, QJsonObject { { "oversize", 1 } } } }));
    MessageRecorder recorder;
    EXPECT_TRUE(refresh(*fresh).first.isEmpty());
    EXPECT_EQ(recorder.count(QtWarningMsg,
                  QStringLiteral("Unable to download feed from \"%1\" \"File size exceeds limit 1048576 bytes\"").arg(url(A))),
        1);
}

// Covers two ways to end up with no content: no URLs at all, and URLs that are all unusable on the
// first refresh. Both must set the message for the user.
TEST_F(ApplicationFeedDownloaderTest, NothingAtAllSetsTheProgressError)
{
    const QString error = QStringLiteral("Cannot connect to server. Information may be outdated.");
    {
        auto downloader = makeDownloader({});
        const ApplicationFeedDownloader::FeedLists lists = refresh(*downloader);
        EXPECT_TRUE(lists.first.isEmpty());
        EXPECT_TRUE(lists.second.isEmpty());
        EXPECT_EQ(fixture.progressErrors(), QStringList({ error }));
    }
    // A 304 without an earlier fetch and a URL the check holds back yield nothing.
    ASSERT_TRUE(publisher.putFile(A, FeedRefreshFixture::signedFeed({ "a1" })));
    ASSERT_TRUE(publisher.putFile(B, FeedRefreshFixture::signedFeed({ "b1" })));
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { A, QJsonObject { { "status", 304 } } } }));
    // The parameter hides the method of the same name, so the method is called through this.
    auto downloader = makeDownloader({ A, B }, [this](const QString& url) -> Result<void> {
        if (url == this->url(B))
            return errorResult("held back");
        return valueResult();
    });
    MessageRecorder recorder;
    EXPECT_TRUE(refresh(*downloader).first.isEmpty());
    EXPECT_EQ(recorder.count(QtDebugMsg, QStringLiteral("\"held back\"")), 1);
    // B does not appear, so the check runs before a request is sent and a held back URL causes no
    // traffic.
    EXPECT_EQ(requestCounts(), (QMap<QString, int> { { A, 1 } }));
    EXPECT_EQ(fixture.progressErrors(), QStringList({ error }));
}

// A web feed must carry a Last-Modified header, while a file URL is accepted without one. The
// first refresh has both feeds in order; the second takes the header away from the web feed.
TEST(ApplicationFeedDownloader, WebFeedsWithoutLastModifiedAreSkippedAndOtherSchemesNeedNone)
{
    // Guards the resource, which the server's handler reads for each request while the test
    // replaces it between the two refreshes.
    QMutex mutex;
    TestHttpServer::Resource resource { FeedRefreshFixture::signedFeed({ "web-1" }), {}, "Fri, 02 Jan 2026 03:04:05 GMT", false };
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        QMutexLocker lock(&mutex);
        return TestHttpServer::serve(request, resource);
    });
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("local.feed"));
    QFile local(file);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly) && local.write(FeedRefreshFixture::signedFeed({ "local" })) > 0);
    // Closing writes out the buffered content before the downloader opens the file.
    local.close();

    FeedRefreshFixture fixture;
    const QString web = server.url(QStringLiteral("/web.feed"));
    ApplicationFeedDownloader downloader(SharedPki::get().manager.get(), { web, QUrl::fromLocalFile(file).toString() }, fixture.settings(),
        fixture.progress(), [](const QString&) { return valueResult(); });
    ApplicationFeedDownloader::FeedLists lists;
    FeedRefreshFixture::runOnWorker([&] { lists = downloader.updateFeeds(false); });
    EXPECT_EQ(FeedRefreshFixture::applicationIds(lists.first), QStringList({ "local", "web-1" }));

    {
        QMutexLocker lock(&mutex);
        // The new document is signed and valid; only the date is left empty, so the missing header
        // is the sole reason to skip it.
        resource = TestHttpServer::Resource { FeedRefreshFixture::signedFeed({ "web-2" }), {}, {}, false };
    }
    MessageRecorder recorder;
    FeedRefreshFixture::runOnWorker([&] { lists = downloader.updateFeeds(false); });
    // web-2 must not appear, and web-1 from the first refresh stays in its place. The local feed
    // is listed as before.
    EXPECT_EQ(FeedRefreshFixture::applicationIds(lists.first), QStringList({ "local", "web-1" }));
    EXPECT_EQ(recorder.count(QtCriticalMsg,
                  QStringLiteral("Downloaded feed from url \"%1\" doesn't have a Last-Modified header, this header is required for all "
                                 "Ambrel feeds, skipping it")
                      .arg(web)),
        1);
}
