#include "feeds/ApplicationFeedJSONLoader.h"

#include "feeds/FeedEntrySpans.h"
#include "feeds/FeedPlatform.h"
#include "feeds/KnownFeedEntries.h"
#include "foundation/ParallelFor.h"
#include "foundation/ProcessorCount.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Fewer new entries than this per thread cost more to hand out than to read.
constexpr int ENTRIES_PER_PART = 256;

// What one element's bytes give; nothing when they are no object or the
// item is not valid (the whole parse then tells why).
std::optional<KnownFeedEntries::Outcome> readEntry(const char* bytes, int length)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(bytes, length), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!FeedPlatform::isThisPlatform(FeedPlatform::ofEntry(object)))
        return KnownFeedEntries::Outcome { false, RemoteFeedItem() };
    const RemoteFeedItem item(object);
    if (!item.isValid())
        return std::nullopt;
    return KnownFeedEntries::Outcome { true, item };
}

// Each element's outcome in order, and its hash.
struct ReadEntries {
    std::vector<uint> hashes;
    std::vector<KnownFeedEntries::Outcome> outcomes;
};

// The known elements' outcomes from known, the others read, on several
// threads when there are many (the first document of a feed).
std::optional<ReadEntries> readEntries(
    const QByteArray& json, const std::vector<FeedEntrySpans::Span>& spans, const KnownFeedEntries& known)
{
    ReadEntries read;
    read.hashes.resize(spans.size());
    read.outcomes.resize(spans.size());
    std::vector<size_t> fresh;
    // The known entry after the last one found: where the next one mostly
    // is, and then neither its hash nor a lookup is needed.
    size_t next = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const char* const bytes = json.constData() + spans[i].begin;
        std::optional<size_t> index;
        if (next < known.size() && known.isWrittenAt(next, bytes, spans[i].length)) {
            index = next;
            read.hashes[i] = known.hashAt(next);
        } else {
            read.hashes[i] = KnownFeedEntries::hashOf(bytes, spans[i].length);
            index = known.indexOf(bytes, spans[i].length, read.hashes[i]);
        }
        if (index) {
            read.outcomes[i] = known.outcomeAt(*index);
            next = *index + 1;
        } else {
            fresh.push_back(i);
        }
    }

    const int count = int(fresh.size());
    const int partCount = std::max(1, std::min(ProcessorCount::usable(), count / ENTRIES_PER_PART));
    // One flag per part, each written by its own thread only.
    std::vector<char> failed(size_t(partCount), 0);
    ParallelFor::run(partCount, [&](int part) {
        const int end = int(qint64(count) * (part + 1) / partCount);
        for (int k = int(qint64(count) * part / partCount); k < end; ++k) {
            const size_t i = fresh[size_t(k)];
            const std::optional<KnownFeedEntries::Outcome> outcome = readEntry(json.constData() + spans[i].begin, spans[i].length);
            if (!outcome) {
                failed[size_t(part)] = 1;
                return;
            }
            read.outcomes[i] = *outcome;
        }
    });
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
        return std::nullopt;
    return read;
}

} // namespace

Result<ParsedApplicationFeedJSON> ApplicationFeedJSONLoader::parse(
    const QString& url, const QByteArray& data, Fault& fault, KnownFeedEntries& known) const
{
    // Decoded alone: a parse beside the decoding would read every entry,
    // where mostly few are new.
    const Result<QByteArray> json = verifiedJson(data, fault, [this](const QByteArray& content) { return extractXZ(content); });
    if (!json.ok)
        return errorResult(json.error);
    const std::optional<Result<ParsedApplicationFeedJSON>> parsed = parseKnowing(url, json.value, known);
    if (parsed) {
        if (parsed->ok)
            fault = Fault::NONE;
        return *parsed;
    }
    const Result<ParsedApplicationFeedJSON> whole = parseWhole(url, json.value);
    if (whole.ok) {
        fault = Fault::NONE;
        // Its entries cannot be told apart: the next document is read whole.
        known = KnownFeedEntries();
    }
    return whole;
}

std::optional<Result<ParsedApplicationFeedJSON>> ApplicationFeedJSONLoader::parseKnowing(
    const QString& url, const QByteArray& json, KnownFeedEntries& known) const
{
    const std::optional<FeedEntrySpans> spans = FeedEntrySpans::of(json);
    if (!spans)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument outline = QJsonDocument::fromJson(spans->outline(), &error);
    if (error.error != QJsonParseError::NoError || !outline.isObject())
        return std::nullopt;
    std::optional<ReadEntries> read = readEntries(json, spans->spans(), known);
    if (!read)
        return std::nullopt;

    QList<RemoteFeedItem> items;
    items.reserve(int(read->outcomes.size()));
    for (const KnownFeedEntries::Outcome& outcome : read->outcomes) {
        if (outcome.listed)
            items.append(outcome.item);
    }
    // The outline's own "entries" is empty, absent or no array. Every entry
    // read well, so what fails here fails the whole parse alike, and is
    // logged once.
    const Result<ParsedApplicationFeedJSON> parsed = consumeFeedJson(url, outline.object(), items);
    if (parsed.ok)
        known = KnownFeedEntries(json, spans->spans(), std::move(read->hashes), std::move(read->outcomes));
    return parsed;
}
