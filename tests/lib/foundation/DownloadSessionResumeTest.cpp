#include "foundation/DownloadSession.h"

#include "DownloadSessionFixture.h"
#include "LogCapture.h"

#include "packages/ApplicationPackageVerifier.h"
#include "support/FileSizeLimit.h"
#include "support/MessageRecorder.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

// The resumable download of a package from the publisher: the first
// transfer breaks after 1 MiB, and the resume has the larger part still to go.
class ResumeTest : public PublisherTest {
protected:
    static constexpr qint64 kSize = 4 * 1024 * 1024;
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
        return range.mid(6, range.size() - 7).toLongLong();
    }

    // The server's log without the repeats of a request answered with a
    // redirect: following one, the network layer may send the request once
    // more on the same connection, so the server sees it twice while the
    // download asked once.
    static QJsonArray withoutRepeatedRedirects(const QJsonArray& requests)
    {
        QJsonArray kept;
        for (const QJsonValue& request : requests) {
            const QJsonValue previous = kept.isEmpty() ? QJsonValue() : kept.last();
            const bool repeat = previous.isObject() && previous["fault"].toObject().contains("redirect")
                && previous["path"] == request["path"] && previous["client_port"] == request["client_port"]
                && previous["headers"]["Range"] == request["headers"]["Range"];
            if (!repeat)
                kept.append(request);
        }
        return kept;
    }

    // The server's log in short, for a failure's message.
    static std::string shown(const QJsonArray& requests)
    {
        QStringList lines;
        for (const QJsonValue& request : requests)
            lines << QStringLiteral("%1 %2 port %3")
                         .arg(request["path"].toString(), request["headers"]["Range"].toString(QStringLiteral("whole")))
                         .arg(request["client_port"].toInt());
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    const QByteArray body = randomBytes(kSize);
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
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0]["headers"].toObject().contains("Range"));
    EXPECT_GT(rangeStart(requests[1]), 0);
    EXPECT_LE(rangeStart(requests[1]), kDropAt);
    EXPECT_EQ(sha256(readFile(path)), sha256(body));
}

// The digest the verifier takes for a resumed download is the one taken
// while its bytes were written; once the file changes, the file is read.
TEST_F(ResumeTest, TheDigestTakenWhileWritingVerifiesTheResumedFile)
{
    faults({});
    const QString digest = QString::fromLatin1(sha256(body));
    const RemoteFeedItem item(QJsonObject { { "id", "tool" },
        { "package",
            QJsonObject { { "type", "tar.gz" }, { "size", double(kSize) },
                { "checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", digest } } } } } } });
    const std::unique_ptr<StreamedDigests> streamed = ApplicationPackageVerifier::streamedDigestsFor(item);
    QList<qint64> positions;
    auto progress = makeProgress();
    const Result<void> downloaded
        = getFile(url("/package.tar.gz"), path, progress.get(), kSize, [&](qint64 position, const QByteArray& bytes) {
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
    streamed->seal(path);
    EXPECT_EQ(*streamed->digestOf(EVP_sha256(), path), digest);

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
    const char flipped = char(body.at(int(kSize / 2)) ^ 0x01);
    ASSERT_EQ(file.write(&flipped, 1), 1);
    ASSERT_TRUE(file.setFileTime(written.addSecs(1), QFileDevice::FileModificationTime));
    file.close();
    QByteArray corrupted = body;
    corrupted[int(kSize / 2)] = flipped;
    MessageRecorder log;
    const Result<void> refused = ApplicationPackageVerifier::verify(item, path, streamed.get());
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
        const std::unique_ptr<LocalPublisher> own = ownPublisher(droppedOnce());
        ASSERT_TRUE(own);
        QFile::remove(path);
        auto progress = makeProgress();
        const Result<void> result = getFile(own->url("/package.tar.gz").toString(), path, progress.get(), kDropAt);
        const QJsonArray requests = own->requests();
        ASSERT_FALSE(requests.isEmpty());
        const qint64 resumedAt = requests.size() > 1 ? rangeStart(requests[1]) : -1;
        if (resumedAt >= 0 && resumedAt < kDropAt)
            continue;
        reachedTheLimit = true;
        EXPECT_EQ(result.error, QStringLiteral("File size exceeds limit %1 bytes").arg(kDropAt));
        EXPECT_EQ(requests.size(), 1);
        EXPECT_EQ(readFile(path).size(), kDropAt);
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
    for (const Case& c :
        { Case { "the first transfer passes the limit", false, 1 }, Case { "the resumed transfer passes the limit", true, 2 } }) {
        const std::unique_ptr<LocalPublisher> own = ownPublisher(c.dropped ? droppedOnce() : QJsonObject());
        ASSERT_TRUE(own) << c.label;
        auto progress = makeProgress();
        const Result<void> result = getFile(own->url("/package.tar.gz").toString(), path, progress.get(), limit);
        // The whole limit, also when the resumed request had only the rest of it.
        EXPECT_EQ(result.error, QStringLiteral("File size exceeds limit %1 bytes").arg(limit)) << c.label;
        EXPECT_EQ(own->requests().size(), c.requests) << c.label;
        EXPECT_LE(readFile(path).size(), limit) << c.label;
    }
}

TEST_F(ResumeTest, AFileThatCannotBeWrittenEndsTheDownloadAtOnce)
{
    // The file size limit of this process makes the write past it fail.
    auto progress = makeProgress();
    Result<void> result = errorResult("not run");
    {
        const FileSizeLimit small(kDropAt / 2);
        result = getFile(url("/package.tar.gz"), path, progress.get());
    }
    EXPECT_TRUE(result.error.startsWith(QLatin1String("Unable to write to disk: "))) << result.error.toStdString();
    EXPECT_EQ(requestsFor("/package.tar.gz").size(), 1);
}

// An answer to the resume that cannot continue the file (the file changed
// on the server, or the server sent the whole body or another part) is never
// written: the download starts over from the first byte, once, and the
// answer's text stays in the log. The same fault after the start over ends
// the download with that text.
TEST_F(ResumeTest, AnAnswerThatCannotContinueTheFileStartsItOverOnce)
{
    struct Case {
        const char* name;
        QJsonObject first;
        QJsonObject resume;
        const char* text;
        bool persists;
    };
    const Case cases[] = {
        { "changed ETag", { { "etag", "\"an older build\"" } }, {}, "ETag changed. Download cannot be resumed", false },
        { "changed total length", {}, { { "range_total", kSize + 1 } }, "Total length changed. Download cannot be resumed", false },
        { "range ignored", {}, { { "ignore_range", true } }, "Expected status 206 but was 200", false },
        { "shifted range", {}, { { "wrong_content_range", true } }, "Invalid Content-Range returned", false },
        { "range ignored again after the start over", {}, { { "ignore_range", true } }, "Expected status 206 but was 200", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The resume's fault, then (unless it persists) the file as it is.
        QJsonObject resume = c.resume;
        if (!c.persists) {
            resume.insert("times", 1);
            resume.insert("then", QJsonObject());
        }
        // With a persisting fault every whole transfer is dropped too.
        QJsonObject first = droppedOnce(c.first, resume);
        if (c.persists)
            first = QJsonObject { { "drop_after", kDropAt }, { "ignore_range", true } };
        const std::unique_ptr<LocalPublisher> own = ownPublisher(first);
        ASSERT_TRUE(own);
        MessageRecorder log;
        auto progress = makeProgress();
        const Result<void> result = getFile(own->url("/package.tar.gz").toString(), path, progress.get());
        const QJsonArray requests = own->requests();
        EXPECT_TRUE(log.messages(QtWarningMsg).filter(QString::fromLatin1(c.text)).size() >= 1)
            << log.messages(QtWarningMsg).join('\n').toStdString();
        if (c.persists) {
            EXPECT_EQ(result.error, c.text);
            // Whole, resumed, whole again, resumed again; nothing of a whole
            // body that answered a range was written.
            ASSERT_EQ(requests.size(), 4) << shown(requests);
            EXPECT_EQ(rangeStart(requests[2]), -1);
            const QByteArray onDisk = readFile(path);
            EXPECT_EQ(onDisk.size(), rangeStart(requests[3]));
            EXPECT_EQ(sha256(onDisk), sha256(body.left(onDisk.size())));
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(sha256(readFile(path)), sha256(body));
        // Whole but dropped, the resume that could not continue, whole again.
        ASSERT_EQ(requests.size(), 3) << shown(requests);
        EXPECT_EQ(rangeStart(requests[0]), -1);
        EXPECT_GT(rangeStart(requests[1]), 0);
        EXPECT_EQ(rangeStart(requests[2]), -1);
    }
}

// The last of the attempts without growth is checked as every other: here
// the package changes on the server right before it (from then on the
// address leads to another build of the same size), after server errors
// that ask for no pause. The download starts over and takes the new build
// whole, rather than appending its second part to the old one's first.
TEST_F(ResumeTest, AFileThatChangedBeforeTheLastAttemptStartsOverAndArrivesWhole)
{
    QByteArray changed = body;
    std::reverse(changed.begin(), changed.end());
    ASSERT_TRUE(publisher.putFile("/package-v2.tar.gz", changed));
    const int unmoving = DownloadSession::MAX_ATTEMPTS_WITHOUT_GROWTH - 1;
    const QJsonObject serverErrors { { "status", 503 }, { "retry_after", "0" }, { "times", unmoving },
        { "then", QJsonObject { { "redirect", "/package-v2.tar.gz" } } } };
    ASSERT_TRUE(publisher.setFaults({ { "/package.tar.gz", droppedOnce({}, serverErrors) } }));

    auto progress = makeProgress();
    const Result<void> result = getFile(url("/package.tar.gz"), path, progress.get());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(sha256(readFile(path)), sha256(changed));
    // The dropped transfer, the resumes, and the new build asked for whole.
    const QJsonArray requests = withoutRepeatedRedirects(requestsFor("/package.tar.gz"));
    ASSERT_EQ(requests.size(), 1 + DownloadSession::MAX_ATTEMPTS_WITHOUT_GROWTH + 1) << shown(publisher.requests());
    EXPECT_GT(rangeStart(requests[DownloadSession::MAX_ATTEMPTS_WITHOUT_GROWTH]), 0);
    EXPECT_EQ(rangeStart(requests.last()), -1);
}

// A server error is asked again after a pause, as long as a dropped transfer
// would be, or as long as its "Retry-After" asks (within a bound); the pause
// is shown. A refusal of the request (4xx) is final.
TEST_F(ResumeTest, ServerErrorsAreAskedAgainAndRefusalsAreFinal)
{
    struct Case {
        const char* name;
        QJsonObject faults;
        int requests;
        const char* error;
        QString reason;
    };
    const Case cases[] = {
        { "503 twice, then the file", { { "status", 503 }, { "times", 2 } }, 3, "",
            QStringLiteral("the server answered 503 Service Unavailable") },
        { "500 with Retry-After, then the file", { { "status", 500 }, { "retry_after", "1" }, { "times", 1 } }, 2, "",
            QStringLiteral("the server answered 500 Internal Server Error") },
        { "a resume answered 502, then the rest", droppedOnce({}, { { "status", 502 }, { "times", 1 }, { "then", QJsonObject() } }), 3, "",
            QStringLiteral("the server answered 502 Bad Gateway") },
        { "404", { { "status", 404 } }, 1, "Not Found", QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<LocalPublisher> own = ownPublisher(c.faults);
        ASSERT_TRUE(own);
        auto progress = makeProgress();
        QStringList reasons;
        QObject::connect(&progressManager, &ProgressManager::progressUpdate, [&](const QJsonObject& total) {
            for (const QJsonValue item : total["subprogress"].toArray())
                if (item["id"].toString() == progress->id() && item.toObject().contains("retry")) {
                    const QString reason = item["retry"]["reason"].toString();
                    if (!reasons.contains(reason))
                        reasons << reason;
                }
        });
        Result<void> result = errorResult("not run");
        std::unique_ptr<QThread> worker(QThread::create([&] {
            DownloadSession session(&settings);
            result = session.getFile(own->url("/package.tar.gz").toString(), path, 0, progress.get());
        }));
        worker->start();
        ASSERT_TRUE(waitUntil(
            [&] {
                progressManager.calculateTotalProgress();
                return worker->isFinished();
            },
            60000));
        QObject::disconnect(&progressManager, &ProgressManager::progressUpdate, nullptr, nullptr);
        EXPECT_EQ(own->requests().size(), c.requests);
        if (*c.error != '\0') {
            EXPECT_TRUE(result.error.contains(QString::fromLatin1(c.error))) << result.error.toStdString();
            EXPECT_TRUE(reasons.isEmpty()) << reasons.join('\n').toStdString();
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(sha256(readFile(path)), sha256(body));
        EXPECT_TRUE(reasons.contains(c.reason)) << reasons.join('\n').toStdString();
    }
}

TEST_F(ResumeTest, CancelDuringThePauseEndsTheDownload)
{
    LogCapture log;
    ASSERT_TRUE(publisher.setFaults({ { "/package.tar.gz", QJsonObject { { "drop_after", kDropAt } } } }));
    auto progress = makeProgress();
    Result<void> result = errorResult("not run");
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        result = session.getFile(url("/package.tar.gz"), path, 0, progress.get());
    }));
    worker->start();
    // The first transfer has delivered everything it will; the pause follows.
    ASSERT_TRUE(waitUntil([&] { return log.countStartingWith(QStringLiteral("Finished request")) == 1; }));
    progressManager.cancelProgress(progress->id());
    progress->cancel(); // the flag, for a thread that sleeps rather than runs events
    ASSERT_TRUE(waitUntil([&] { return worker->isFinished(); }));
    EXPECT_EQ(result.error, "Operation cancelled");
    EXPECT_EQ(requestsFor("/package.tar.gz").size(), 1);
}

// While a broken transfer waits to try again, its progress says which
// attempt comes next, of how many, in how long and why; once bytes flow
// again it is an ordinary download.
TEST_F(ResumeTest, APauseSaysWhichAttemptComesWhenAndWhy)
{
    QJsonObject empty { { "drop_after", 0 } };
    QJsonObject twice = empty;
    twice.insert("times", 2);
    ASSERT_TRUE(publisher.setFaults({ { "/package.tar.gz", twice } }));
    auto progress = makeProgress();
    QList<QJsonObject> retries;
    QJsonObject last;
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
    // Two pauses and then the whole package, under the sanitizers on a busy
    // machine: longer than the default wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            progressManager.calculateTotalProgress();
            return worker->isFinished();
        },
        60000));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    QList<int> attempts;
    for (const QJsonObject& retry : qAsConst(retries)) {
        if (!attempts.contains(retry["attempt"].toInt()))
            attempts << retry["attempt"].toInt();
        EXPECT_EQ(retry["attempts"].toInt(), DownloadSession::MAX_ATTEMPTS_WITHOUT_GROWTH);
        EXPECT_GE(retry["seconds"].toInt(), 0);
        EXPECT_LE(retry["seconds"].toInt(), 2);
        EXPECT_EQ(retry["reason"].toString(),
            QStringLiteral("the download server 127.0.0.1:%1 closed the connection before the end").arg(publisher.port()));
    }
    EXPECT_EQ(attempts, (QList<int> { 1, 2 }));
    progressManager.calculateTotalProgress();
    EXPECT_FALSE(last.contains("retry")) << QJsonDocument(last).toJson().toStdString();
}

} // namespace
