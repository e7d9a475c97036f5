#include "feeds/ApplicationFeedJSONLoader.h"

#include "feeds/FeedJson.h"
#include "feeds/SignatureManager.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/OS.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

bool acceptOS(const QString& os)
{
    if (OS::isWindows && os != QLatin1String("windows"))
        return false;
    if (OS::isLinux && os != QLatin1String("linux"))
        return false;
    if (OS::isMac)
        return os == QLatin1String("mac");
    return true;
}

Result<QStringList> loadFeeds(const QJsonObject& feed)
{
    if (!feed.contains(QLatin1String("feeds")))
        return valueResult(QStringList());
    const QJsonValue value = feed.value(QLatin1String("feeds"));
    if (!value.isArray())
        return errorResult("'feeds' element value must be array");
    QStringList includes;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return errorResult("'feeds/feed' element must be object");
        includes.append(FeedJson::readString(element.toObject(), QStringLiteral("url")));
    }
    return valueResult(includes);
}

// The shared walk over "entries" and "patches": a non-object element fails the
// list whatever its platform; elements of other platforms are skipped before
// they are validated, so their faults do no harm here.
template <typename Item, typename PlatformOf>
Result<QList<Item>> loadItems(const QJsonObject& feed, const QString& key, const char* notArray, const char* notObject,
    const char* invalidLog, const char* invalidError, PlatformOf platformOf)
{
    if (!feed.contains(key))
        return valueResult(QList<Item>());
    const QJsonValue value = feed.value(key);
    if (!value.isArray())
        return errorResult(notArray);
    QList<Item> items;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return errorResult(notObject);
        const QJsonObject object = element.toObject();
        if (!acceptOS(platformOf(object)))
            continue;
        const Item item(object);
        if (!item.isValid()) {
            qCritical().nospace() << invalidLog << item;
            return errorResult(invalidError);
        }
        items.append(item);
    }
    return valueResult(items);
}

Result<QList<RemoteFeedItem>> loadRemoteFeedItems(const QJsonObject& feed)
{
    return loadItems<RemoteFeedItem>(feed, QStringLiteral("entries"), "'entries' element value must be array",
        "'entries/entry' element must be object", "Failed to parse feed item: it is not valid after all: ", "Failed to parse feed item",
        [](const QJsonObject& entry) {
            return FeedJson::readString(FeedJson::readObject(entry, QStringLiteral("package")), QStringLiteral("os"));
        });
}

Result<QList<RemotePatchItem>> loadRemotePatches(const QJsonObject& feed)
{
    return loadItems<RemotePatchItem>(feed, QStringLiteral("patches"), "'patches' element value must be array",
        "'patches/entry' element must be object", "Failed to parse patch item: it is not valid after all: ", "Failed to parse patch item",
        [](const QJsonObject& patch) { return FeedJson::readString(patch, QStringLiteral("os")); });
}

QStringList collectErrors()
{
    return {};
}

template <typename T, typename... Rest>
QStringList collectErrors(const Result<T>& first, const Rest&... rest)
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
    const Result<QByteArray> content = m_signatureManager->verify(data);
    if (!content.ok)
        return errorResult(QStringLiteral("Failed to verify signature: ") + content.error);

    const Result<QByteArray> json = extractXZ(content.value);
    if (!json.ok)
        return errorResult(QStringLiteral("Failed to extract XZ: ") + json.error);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.value, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qDebug().noquote() << "Failed to parse JSON document." << parseError.errorString();
        return errorResult("Invalid JSON feed data. Object was expected.");
    }
    return consumeFeedJson(url, document.object());
}

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::consumeFeedJson(const QString& url, const QJsonObject& feed) const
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
    parsed.patches = patches.value;
    qDebug().nospace().noquote() << "Parsed feed from " << NetworkLogRedaction::redactUrlText(url) << ": "
                                 << "feed generation time: " << parsed.generationTime << ", includes: " << parsed.includes.size()
                                 << ", items: " << parsed.items.size() << ", patches: " << parsed.patches.size();
    return valueResult(parsed);
}
