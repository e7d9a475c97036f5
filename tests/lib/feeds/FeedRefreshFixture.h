#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "support/InMemorySecretStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// What a feed refresh needs around it: a settings manager over a private file,
// a progress manager whose total-progress errors are recorded, and helpers to
// make signed feed documents for the shared test root (SharedPki).
class FeedRefreshFixture {
public:
    // Where the publisher serves the three feeds that the program asks for.
    // Inline, so that they are set before the constants of the test files
    // that include this header.
    static inline const QString INTERNAL_FEED = QStringLiteral("/feeds/v1/internal-feed.feed.xz.signed");
    static inline const QString PUBLIC_FEED = QStringLiteral("/ambrel/feeds/v1/public-feed.feed.xz.signed");
    static inline const QString THIRDPARTY_FEED = QStringLiteral("/ambrel/feeds/v1/thirdparty-feed.feed.xz.signed");

    FeedRefreshFixture();
    ~FeedRefreshFixture();

    SettingsManager* settings() const { return m_settings.get(); }
    ProgressManager* progress() { return &m_progress; }
    // The errors that the total progress has shown so far (after letting the
    // manager compute it once more).
    QStringList progressErrors();

    // Runs task on a thread of its own, as refreshes run, and waits for it.
    static void runOnWorker(const std::function<void()>& task);

    // A feed document with linux entries "<id> 1.0" for ids, patches
    // "<id> 1 -> 2" for patchIds and the includes, signed for the shared root.
    static QByteArray signedFeed(const QStringList& ids, const QStringList& includes = {}, const QStringList& patchIds = {});
    // The JSON of such a feed.
    static QByteArray feedJson(const QStringList& ids, const QStringList& includes = {}, const QStringList& patchIds = {});
    // The application ids of items, in order.
    static QStringList applicationIds(const QList<RemoteFeedItem>& items);

    // A signed document of exactly size bytes that parses to the feed of ids:
    // the bytes after the xz stream are ignored by the loader.
    static QByteArray signedFeedOfSize(const QStringList& ids, int size);

private:
    QTemporaryDir m_dir;
    InMemorySecretStore m_store;
    std::unique_ptr<SettingsManager> m_settings;
    ProgressManager m_progress;
    QStringList m_errors;
};
