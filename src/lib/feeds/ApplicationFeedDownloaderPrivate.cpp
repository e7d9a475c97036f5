/*
 * Refreshes a set of feeds by walking from the configured URLs through the includes of each feed,
 * then joins their entries and patches. Each URL goes through an availability check, a conditional
 * download, a check for web pages, and verification with parsing; a failure at any stage falls
 * back to what the previous refresh stored for that URL. The stored feeds are replaced only after
 * the walk, because the fallback and the conditional requests read them during it. The first
 * relevant problem is kept for the user.
 */
#include "feeds/ApplicationFeedDownloaderPrivate.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/SignatureManager.h"
#include "foundation/ActionProgress.h"
#include "foundation/DownloadResult.h"
#include "foundation/DownloadSession.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/OptionalDebug.h"
#include "foundation/ProgressManager.h"

#include <QBuffer>
#include <QDebug>
#include <QQueue>
#include <QSet>
#include <QUrl>

namespace {

QString problemOf(ApplicationFeedJSONLoader::Fault fault)
{
    // NONE and UNUSABLE leave the switch for the general sentence below. With no default label, a
    // compiler can warn when a new fault is not handled here.
    switch (fault) {
    case ApplicationFeedJSONLoader::Fault::DAMAGED:
        return QStringLiteral("the list of tools from the server is damaged");
    case ApplicationFeedJSONLoader::Fault::NOT_VERIFIED:
        return QStringLiteral("the list of tools the server sent could not be verified");
    case ApplicationFeedJSONLoader::Fault::NONE:
    case ApplicationFeedJSONLoader::Fault::UNUSABLE:
        break;
    }
    return QStringLiteral("the server sent a list of tools the program cannot use");
}

} // namespace

ApplicationFeedDownloaderPrivate::ApplicationFeedDownloaderPrivate(const SignatureManager* signatureManager, const QList<QString>& urls,
    SettingsManager* settingsManager, ProgressManager* progressManager,
    const ApplicationFeedDownloader::AvailabilityCheck& availabilityCheck)
    : m_settingsManager(settingsManager)
    , m_progressManager(progressManager)
    , m_signatureManager(signatureManager)
    , m_urls(urls)
    , m_availabilityCheck(availabilityCheck)
{
}

ApplicationFeedDownloader::FeedLists ApplicationFeedDownloaderPrivate::updateFeeds(bool indeterminate, const QList<RemoteFeedItem>& known)
{
    // First in, first out: the configured URLs are fetched before anything they include. With A
    // and B configured and A including C, the order is A, B, C.
    QQueue<QString> queue;
    for (const QString& url : m_urls)
        queue.enqueue(url);
    QMap<QString, ParsedFeed> feeds;
    QSet<QString> handled;
    bool obtainedContent = false;

    // Cleared first, so that lastProblem speaks of this refresh alone.
    m_problem.clear();
    m_problemOfRequiredFeed = false;
    DownloadSession session(m_settingsManager);
    ActionProgress* progress = m_progressManager->createProgress(
        QStringLiteral("Updating\u2026"), indeterminate ? ActionProgress::INDETERMINATE : ActionProgress::INFERIOR, true);

    while (!queue.isEmpty()) {
        const QString url = queue.dequeue();
        // Once per refresh, so feeds that include themselves or each other end.
        if (handled.contains(url))
            continue;
        // Marked before the fetch, so a URL that fails is not tried again when another feed
        // includes it too.
        handled.insert(url);

        const std::optional<ParsedFeed> feed = updateFeed(url, progress, &session, known);
        if (!feed.has_value())
            continue;
        feeds.insert(url, *feed);
        // The includes of older content are followed as well, so a feed that fails today does not
        // take the feeds below it out of the result.
        for (const QString& include : feed->includes)
            queue.enqueue(include);
        // Older content counts too: the error below appears only when no URL has any content, new
        // or kept.
        obtainedContent = true;
    }

    if (!obtainedContent)
        progress->error(QStringLiteral("Cannot connect to server. Information may be outdated."));
    progress->deleteLater();

    // Replaced as a whole, so a URL that no feed includes any more loses its stored content.
    m_feeds = feeds;
    // Drops the entries of URLs without content in this refresh, including the empty ones that
    // updateFeed creates for a first document that then fails to parse. The iterator moves on
    // through the result of erase, since the erased one is no longer valid.
    for (auto known = m_knownEntries.begin(); known != m_knownEntries.end();) {
        if (feeds.contains(known.key()))
            ++known;
        else
            known = m_knownEntries.erase(known);
    }

    ApplicationFeedDownloader::FeedLists result;
    // QMap iterates by ascending key, so the order of the lists does not depend on the order of
    // fetching.
    for (const ParsedFeed& feed : qAsConst(feeds)) {
        result.first.append(feed.items);
        result.second.append(feed.patches);
    }
    return result;
}

void ApplicationFeedDownloaderPrivate::noteProblem(const QString& url, const QString& problem)
{
    // The public feed's failure is what matters: an optional feed's must not hide it.
    const bool required = !m_optionalUrls.contains(url);
    // If an optional feed fails, then a required one, then another required one, the second
    // problem is the one kept: it replaces the optional one, and the third finds the flag set.
    if (m_problem.isEmpty() || (required && !m_problemOfRequiredFeed)) {
        m_problem = problem;
        m_problemOfRequiredFeed = required;
    }
}

QString ApplicationFeedDownloaderPrivate::problemWithDocument(const DownloadResult& download, const QByteArray& bytes)
{
    // A signed document begins with its structure's first byte, never with
    // markup: a page in its place is what a network's sign-in asks first.
    const QString type = download.contentType.value_or(QString()).trimmed();
    const bool markup = bytes.trimmed().startsWith('<');
    // Markup condemns a document whatever its declared type. The type alone does not: a whole
    // signed document that a server labels "text/html; charset=utf-8" still passes.
    if (markup || (type.startsWith(QLatin1String("text/html"), Qt::CaseInsensitive) && !SignatureManager::isWholeDocument(bytes)))
        return QStringLiteral("the server sent a web page instead of the list of tools (a network sign-in page?)");
    return QString();
}

// Every early return goes through getExistingFeedData, so a failure yields older content or no
// value; only the last line makes a new ParsedFeed.
std::optional<ParsedFeed> ApplicationFeedDownloaderPrivate::updateFeed(
    const QString& url, ActionProgress* progress, DownloadSession* session, const QList<RemoteFeedItem>& known)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly | QIODevice::Truncate);

    const Result<void> available = m_availabilityCheck(url);
    if (!available.ok) {
        qDebug() << available.error;
        return getExistingFeedData(url);
    }

    // Stays without a value for a URL that has no stored content, so the first request is
    // unconditional and brings the whole document.
    std::optional<QString> ifModifiedSince;
    const auto previous = m_feeds.constFind(url);
    if (previous != m_feeds.constEnd())
        ifModifiedSince = previous->lastModified;

    const DownloadResult download = session->get(url, ifModifiedSince, &buffer, FEED_SIZE_LIMIT, progress, std::nullopt);
    if (!download.ok) {
        qWarning() << "Unable to download feed from" << NetworkLogRedaction::redactUrlText(url) << download.error();
        const bool absent = download.httpStatus == 404 || download.httpStatus == 410;
        // A cancelled refresh is no problem to report, nor is an optional feed the server does not
        // have. Both still fall back to older content.
        if (!progress->isCancelled() && !(absent && m_optionalUrls.contains(url)))
            noteProblem(url, download.problemForUser(QUrl(url, QUrl::TolerantMode)));
        return getExistingFeedData(url);
    }
    // Must come before the document checks: this answer carries no document to check or parse.
    if (download.status == NOT_MODIFIED) {
        qDebug() << "Feed was not modified" << NetworkLogRedaction::redactUrlText(url) << "Last-Modified" << ifModifiedSince;
        return getExistingFeedData(url);
    }

    const QString page = problemWithDocument(download, bytes);
    if (!page.isEmpty()) {
        qWarning() << "Downloaded feed from url" << NetworkLogRedaction::redactUrlText(url) << "is a web page, skipping it";
        noteProblem(url, page);
        return getExistingFeedData(url);
    }
    const QString lastModified = download.lastModified.value_or(QString());
    // The prefix matches https as well. Such a feed needs the date because the next refresh sends
    // it back as the condition; URLs of other schemes go on with an empty one.
    if (url.startsWith(QLatin1String("http")) && !download.lastModified.has_value()) {
        qCritical() << "Downloaded feed from url" << NetworkLogRedaction::redactUrlText(url)
                    << "doesn't have a Last-Modified header, this header is required for all Ambrel feeds, skipping it";
        noteProblem(url, QStringLiteral("the server sent a list of tools the program cannot use"));
        return getExistingFeedData(url);
    }
    qDebug() << "Downloaded feed" << NetworkLogRedaction::redactUrlText(url) << "Last-Modified" << lastModified;

    buffer.close();
    ApplicationFeedJSONLoader::Fault fault = ApplicationFeedJSONLoader::Fault::NONE;
    // The subscript creates an empty record for a URL's first document; the parser takes it by
    // reference and leaves the document's entries there for the next one.
    const Result<ParsedApplicationFeedJSON> parsed
        = ApplicationFeedJSONLoader(m_signatureManager).parse(url, bytes, fault, m_knownEntries[url]);
    if (!parsed.ok) {
        qWarning() << "Unable to parse feed from" << NetworkLogRedaction::redactUrlText(url) << parsed.error;
        noteProblem(url, problemOf(fault));
        return getExistingFeedData(url);
    }
    // The choice depends on whether the URL has stored content, not on whether that content has
    // items: a stored feed with no entries is compared with its own empty list, not with the
    // caller's.
    const QList<RemoteFeedItem> items
        = RemoteFeedItem::reuseKnown(parsed.value.items, previous != m_feeds.constEnd() ? previous->items : known);
    return ParsedFeed { url, lastModified, parsed.value.generationTime, parsed.value.includes, items, parsed.value.patches };
}

std::optional<ParsedFeed> ApplicationFeedDownloaderPrivate::getExistingFeedData(const QString& url) const
{
    // Finds what the last refresh stored, since m_feeds does not change during the walk; constFind
    // adds nothing for an unknown URL.
    const auto existing = m_feeds.constFind(url);
    if (existing != m_feeds.constEnd()) {
        qInfo() << "Reusing older downloaded feed content for" << NetworkLogRedaction::redactUrlText(url);
        return *existing;
    }
    qInfo() << "No previously downloaded content for feed" << NetworkLogRedaction::redactUrlText(url);
    return std::nullopt;
}
