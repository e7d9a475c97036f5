/*
 * Builds the surroundings of a feed refresh: settings over a temporary directory and an in-memory
 * store, a progress manager whose errors are collected, and a thread to run the refresh on. The
 * static helpers build on one another: feed JSON is compressed, signed and, if asked, padded to a
 * size. Errors reach the list through the progressUpdate signal, so reading them first has the
 * total computed anew.
 */
#include "FeedRefreshFixture.h"

#include "SharedPki.h"
#include "TestXz.h"
#include "desktop/SettingsSeams.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

// m_settings takes a path inside m_dir and a pointer to m_store. Both are declared before it, so
// they are built earlier and destroyed later; that order of the members has to stay.
FeedRefreshFixture::FeedRefreshFixture()
    : m_settings(
        std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral(".settings.json")), nullptr, desktopSettingsSeams(&m_store)))
    , m_progress(nullptr, 1000)
{
    // An error text that shows up again in later updates is kept once, in the order of first
    // appearance.
    QObject::connect(&m_progress, &ProgressManager::progressUpdate, [this](const QJsonObject& total) {
        const QString error = total.value(QStringLiteral("error")).toString();
        if (!error.isEmpty() && !m_errors.contains(error))
            m_errors.append(error);
    });
}

FeedRefreshFixture::~FeedRefreshFixture() = default;

QStringList FeedRefreshFixture::progressErrors()
{
    // Deletes the finished refresh's progress handle, then computes the total.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_progress.calculateTotalProgress();
    return m_errors;
}

void FeedRefreshFixture::runOnWorker(const std::function<void()>& task)
{
    std::unique_ptr<QThread> thread(QThread::create(task));
    thread->start();
    waitUntil([&] { return thread->isFinished(); }, 120000);
    // Waits without a limit, because Qt aborts when a QThread is destroyed while it still runs. A
    // task that never ends therefore blocks the test here.
    thread->wait();
}

// The time, version and build are fixed, so the same arguments give the same text. The id "a"
// becomes the name "Tool a" and a package file a.tar.gz. Empty lists still write their empty
// arrays.
QByteArray FeedRefreshFixture::feedJson(const QStringList& ids, const QStringList& includes, const QStringList& patchIds)
{
    QJsonArray entries;
    for (const QString& id : ids) {
        entries.append(QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("version"), QStringLiteral("1.0") },
            { QStringLiteral("build"), QStringLiteral("1") }, { QStringLiteral("name"), QStringLiteral("Tool ") + id },
            { QStringLiteral("package"),
                QJsonObject { { QStringLiteral("type"), QStringLiteral("tar.gz") }, { QStringLiteral("os"), QStringLiteral("linux") },
                    { QStringLiteral("url"), QStringLiteral("https://download.test/") + id + QStringLiteral(".tar.gz") } } } });
    }
    QJsonArray patches;
    for (const QString& id : patchIds) {
        patches.append(QJsonObject { { QStringLiteral("application_id"), id }, { QStringLiteral("from_build"), QStringLiteral("1") },
            { QStringLiteral("to_build"), QStringLiteral("2") }, { QStringLiteral("os"), QStringLiteral("linux") } });
    }
    QJsonArray feeds;
    for (const QString& include : includes)
        feeds.append(QJsonObject { { QStringLiteral("url"), include } });
    const QJsonObject feed { { QStringLiteral("feed_generation_time"), QStringLiteral("2026-01-02T03:04:05.000000Z") },
        { QStringLiteral("entries"), entries }, { QStringLiteral("patches"), patches }, { QStringLiteral("feeds"), feeds } };
    return QJsonDocument(feed).toJson(QJsonDocument::Compact);
}

QByteArray FeedRefreshFixture::signedFeed(const QStringList& ids, const QStringList& includes, const QStringList& patchIds)
{
    return SharedPki::get().sign(TestXz::compress(feedJson(ids, includes, patchIds)));
}

QStringList FeedRefreshFixture::applicationIds(const QList<RemoteFeedItem>& items)
{
    QStringList ids;
    for (const RemoteFeedItem& item : items)
        ids << item.getApplicationType();
    return ids;
}

// Signs, measures and corrects the padding by the difference. For a size of 5000 and an unpadded
// document of 3000, the padding becomes 2000; if longer length fields then make it 5002, the next
// round uses 1998. size must not be below that of the unpadded document, as padding can only add
// bytes.
QByteArray FeedRefreshFixture::signedFeedOfSize(const QStringList& ids, int size)
{
    const QByteArray stream = TestXz::compress(feedJson(ids));
    // The signature's length fields grow with the content, so the padding is
    // found in a few rounds.
    int padding = 0;
    QByteArray document;
    for (int round = 0; round < 8; ++round) {
        document = SharedPki::get().sign(stream + QByteArray(padding, '\0'));
        if (document.size() == size)
            break;
        padding += size - document.size();
    }
    return document;
}
