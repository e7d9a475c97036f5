/*
 * Runs downloads for the tests on a thread of their own. get and getFile both hand a job to
 * onWorker, which builds a new DownloadSession on a new thread and waits for that thread to
 * finish, so a result captured by reference is complete when it is read. Sessions share the
 * fixture's settings, so changes to these belong before the download.
 */
#include "DownloadSessionFixture.h"

#include "desktop/SettingsSeams.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QThread>

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(42);
    // Filled in 32-bit words from a fixed seed: 4000 bytes take 1000 values.
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / int(sizeof(quint32)));
    return bytes;
}

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// dataDir and secrets are declared before settings, so they exist when it is built from them and
// outlive it.
DownloadSessionTest::DownloadSessionTest()
    : settings(QDir(dataDir.path()).filePath(".settings.json"), nullptr, desktopSettingsSeams(&secrets))
{
}

void DownloadSessionTest::changeSettings(const QString& section, const QJsonObject& members)
{
    settings.updateSettings([&](SelfSettings& s) {
        QJsonObject object = s.toJson();
        // Replaces the whole section: members an earlier call put there are not merged in.
        object.insert(section, members);
        s = SelfSettings(object);
    });
}

void DownloadSessionTest::setTimeout(int ms) { changeSettings("network", QJsonObject { { "download_timeout", ms } }); }

std::unique_ptr<ActionProgress> DownloadSessionTest::makeProgress()
{
    return std::unique_ptr<ActionProgress>(progressManager.createProgress("Downloading", ActionProgress::NORMAL, true));
}

void DownloadSessionTest::onWorker(const std::function<void(DownloadSession&)>& job)
{
    std::unique_ptr<QThread> thread(QThread::create([this, job] {
        // Created inside the thread function, so the session lives and dies on the worker.
        DownloadSession session(&settings);
        job(session);
    }));
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return thread->isFinished(); }, 120000));
}

DownloadResult DownloadSessionTest::get(const QString& url, QIODevice* output, qint64 sizeLimit,
    const std::optional<QString>& ifModifiedSince, const std::optional<QString>& authorization)
{
    auto progress = makeProgress();
    DownloadResult result;
    onWorker(
        [&](DownloadSession& session) { result = session.get(url, ifModifiedSince, output, sizeLimit, progress.get(), authorization); });
    return result;
}

Result<void> DownloadSessionTest::getFile(
    const QString& url, const QString& path, ActionProgress* progress, qint64 sizeLimit, const DownloadAction::WriteObserver& written)
{
    // Stays a failure unless the job assigns its own result.
    Result<void> result = errorResult("not run");
    onWorker([&](DownloadSession& session) { result = session.getFile(url, path, sizeLimit, progress, written); });
    return result;
}

// A fatal failure here keeps the test body from running.
void PublisherTest::SetUp() { ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString(); }

QString PublisherTest::url(const QString& path) const { return publisher.url(path).toString(); }

QJsonArray PublisherTest::requestsFor(const QString& path) const
{
    QJsonArray matching;
    for (const QJsonValue& request : publisher.requests()) {
        if (request["path"].toString() == path)
            matching.append(request);
    }
    return matching;
}
