#include "feeds/ApplicationFeedJSONLoader.h"

#include "feeds/ConcurrentFeedJson.h"
#include "feeds/FeedJson.h"
#include "feeds/FeedPlatform.h"
#include "feeds/SignatureManager.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/ParallelFor.h"
#include "foundation/ProcessorCount.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

// Below this much xz the decoding is over before a thread for the parse
// would have started to pay.
constexpr int CONCURRENT_PARSE_MINIMUM = 128 << 10;

Result<QStringList> loadFeeds(const QJsonObject& feed)
{
    if (!feed.contains(QLatin1String("feeds")))
        return valueResult(QStringList());
    const QJsonValue value = feed.value(QLatin1String("feeds"));
    if (!value.isArray())
        return errorResult("'feeds' element value must be array");
    QStringList includes;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject())
            return errorResult("'feeds/feed' element must be object");
        includes.append(FeedJson::readString(element.toObject(), QStringLiteral("url")));
    }
    return valueResult(includes);
}

// Fewer elements than this per thread cost more to hand out than to read.
constexpr int ELEMENTS_PER_PART = 256;

// What reading one contiguous part of a list found: its items in order, up
// to the first element that fails the list, if any.
template <typename Item> struct ListPart {
    QList<Item> items;
    bool failed = false;
    bool notObject = false;
    std::optional<Item> invalid;
};

template <typename Item, typename PlatformOf>
void readPart(const QJsonArray& array, int begin, int end, PlatformOf platformOf, ListPart<Item>& part)
{
    part.items.reserve(end - begin);
    for (int i = begin; i < end; ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject()) {
            part.failed = true;
            part.notObject = true;
            return;
        }
        const QJsonObject object = element.toObject();
        if (!FeedPlatform::isThisPlatform(platformOf(object)))
            continue;
        Item item(object);
        if (!item.isValid()) {
            part.failed = true;
            part.invalid = item;
            return;
        }
        part.items.append(item);
    }
}

// The shared walk over "entries" and "patches": a non-object element fails the
// list whatever its platform; elements of other platforms are skipped before
// they are validated, so their faults do no harm here. A long list is read in
// contiguous parts on several threads (reading a document is safe from any
// thread, and making an item touches nothing shared); the parts are joined in
// order, so the first fault in the list decides the outcome and is the only
// one logged, as if the list had been read from the front.
template <typename Item, typename PlatformOf>
Result<QList<Item>> loadItems(const QJsonObject& feed, const QString& key, const char* notArray, const char* notObject,
    const char* invalidLog, const char* invalidError, PlatformOf platformOf)
{
    if (!feed.contains(key))
        return valueResult(QList<Item>());
    const QJsonValue value = feed.value(key);
    if (!value.isArray())
        return errorResult(notArray);
    const QJsonArray array = value.toArray();
    const int count = array.size();
    const int partCount = std::max(1, std::min(ProcessorCount::usable(), count / ELEMENTS_PER_PART));
    std::vector<ListPart<Item>> parts(static_cast<size_t>(partCount));
    const auto read = [&](int part) {
        readPart(
            array, int(qint64(count) * part / partCount), int(qint64(count) * (part + 1) / partCount), platformOf, parts[size_t(part)]);
    };
    ParallelFor::run(partCount, read);

    QList<Item> items;
    items.reserve(count);
    for (const ListPart<Item>& part : parts) {
        items.append(part.items);
        if (!part.failed)
            continue;
        if (part.notObject)
            return errorResult(notObject);
        qCritical().nospace() << invalidLog << *part.invalid;
        return errorResult(invalidError);
    }
    return valueResult(items);
}

Result<QList<RemoteFeedItem>> loadRemoteFeedItems(const QJsonObject& feed)
{
    return loadItems<RemoteFeedItem>(feed, QStringLiteral("entries"), "'entries' element value must be array",
        "'entries/entry' element must be object", "Failed to parse feed item: it is not valid after all: ", "Failed to parse feed item",
        &FeedPlatform::ofEntry);
}

Result<QList<RemotePatchItem>> loadRemotePatches(const QJsonObject& feed)
{
    return loadItems<RemotePatchItem>(feed, QStringLiteral("patches"), "'patches' element value must be array",
        "'patches/entry' element must be object", "Failed to parse patch item: it is not valid after all: ", "Failed to parse patch item",
        &FeedPlatform::ofPatch);
}

QStringList collectErrors() { return {}; }

template <typename T, typename... Rest> QStringList collectErrors(const Result<T>& first, const Rest&... rest)
{
    QStringList errors;
    if (!first.ok)
        errors.append(first.error);
    return errors + collectErrors(rest...);
}

} // namespace

ApplicationFeedJSONLoader::ApplicationFeedJSONLoader(const SignatureManager* signatureManager)
    : m_signatureManager(signatureManager)
{
}

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::parse(const QString& url, const QByteArray& data) const
{
    Fault fault = Fault::NONE;
    return parse(url, data, fault);
}

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::parse(const QString& url, const QByteArray& data, Fault& fault) const
{
    // A large content is parsed while it is decoded.
    std::optional<QJsonObject> feed;
    const Result<QByteArray> json = verifiedJson(data, fault, [this, &feed](const QByteArray& content) {
        if (content.size() < CONCURRENT_PARSE_MINIMUM)
            return extractXZ(content);
        ConcurrentFeedJson parser;
        Result<QByteArray> decoded = extractXZ(content, &parser);
        if (decoded.ok)
            feed = parser.finish(decoded.value);
        return decoded;
    });
    if (!json.ok)
        return errorResult(json.error);
    const Result<ParsedApplicationFeedJSON> consumed = feed ? consumeFeedJson(url, *feed) : parseWhole(url, json.value);
    if (consumed.ok)
        fault = Fault::NONE;
    return consumed;
}

Result<QByteArray> ApplicationFeedJSONLoader::verifiedJson(
    const QByteArray& data, Fault& fault, const std::function<Result<QByteArray>(const QByteArray&)>& decode) const
{
    fault = Fault::UNUSABLE;
    // The content is decoded where it lies in the signed document; only
    // content that verified reaches the decoder.
    Result<QByteArray> json = errorResult(QString());
    const Result<void> verified = m_signatureManager->verify(data, [&json, &decode](const QByteArray& content) { json = decode(content); });
    if (!verified.ok) {
        fault = SignatureManager::isWholeDocument(data) ? Fault::NOT_VERIFIED : Fault::DAMAGED;
        return errorResult(QStringLiteral("Failed to verify signature: ") + verified.error);
    }
    if (!json.ok) {
        fault = Fault::DAMAGED;
        return errorResult(QStringLiteral("Failed to extract XZ: ") + json.error);
    }
    return json;
}

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::parseWhole(const QString& url, const QByteArray& json) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qDebug().noquote() << "Failed to parse JSON document." << parseError.errorString();
        return errorResult("Invalid JSON feed data. Object was expected.");
    }
    return consumeFeedJson(url, document.object());
}

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::consumeFeedJson(const QString& url, const QJsonObject& feed) const
{
    return consumeFeedJson(url, feed, {});
}

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::consumeFeedJson(
    const QString& url, const QJsonObject& feed, const QList<RemoteFeedItem>& entries) const
{
    const Result<QStringList> includes = loadFeeds(feed);
    const Result<QList<RemoteFeedItem>> items = loadRemoteFeedItems(feed);
    const Result<QList<RemotePatchItem>> patches = loadRemotePatches(feed);

    const QStringList errors = collectErrors(includes, items, patches);
    if (!errors.isEmpty())
        return errorResult(errors.join(QStringLiteral("; ")));

    ParsedApplicationFeedJSON parsed;
    parsed.generationTime = FeedJson::readString(feed, QStringLiteral("feed_generation_time"));
    parsed.includes = includes.value;
    parsed.items = items.value;
    parsed.items.append(entries);
    parsed.patches = patches.value;
    qDebug().nospace().noquote() << "Parsed feed from " << NetworkLogRedaction::redactUrlText(url) << ": "
                                 << "feed generation time: " << parsed.generationTime << ", includes: " << parsed.includes.size()
                                 << ", items: " << parsed.items.size() << ", patches: " << parsed.patches.size();
    return valueResult(parsed);
}
