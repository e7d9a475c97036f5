/*
 * Checks that parsing a feed with the entries remembered from earlier documents gives what parsing
 * it from scratch gives. Helpers write entries and feeds as raw JSON, so that blanks, escapes and
 * damage are exact to the byte, then compress and sign them. The first test runs sequences of
 * documents, each through both ways of parsing, with one KnownFeedEntries passed along the
 * sequence; the second builds such a store by hand and looks entries up in it. Order within a
 * sequence matters, as each document meets what the ones before it left.
 */
#include "SharedPki.h"
#include "TestXz.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/KnownFeedEntries.h"
#include "support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QJsonDocument>

#include <vector>

namespace {

const QString URL = QStringLiteral("https://feeds.test/feed");

// gap goes after every ':' and ',' between members, so that two forms of one
// entry differ in blanks only.
QByteArray entry(const QByteArray& id, const QByteArray& build, const QByteArray& os = "linux", const QByteArray& description = "A tool",
    const QByteArray& gap = "")
{
    // The id and build also go into the package URL, so entries with different ids or builds
    // differ in more than one place. The nested arrays and objects under "dominates" give the scan
    // brackets to balance inside an entry.
    const QByteArrayList members {
        "\"id\":" + gap + "\"" + id + "\"",
        "\"version\":" + gap + "\"1.0\"",
        "\"build\":" + gap + "\"" + build + "\"",
        "\"description\":" + gap + "\"" + description + "\"",
        "\"icon_url\":" + gap + "\"data:image/svg+xml;base64,PHN2Zy8+\"",
        "\"activation\":" + gap + "{\"hosts\":" + gap + "[\"" + id + ".test\"],\"dominates\":[{\"x\":[1,[2,{}]]}]}",
        "\"package\":" + gap + "{\"type\":\"tar.gz\",\"os\":\"" + os + "\",\"url\":\"https://downloads.test/" + id + "-" + build
            + ".tar.gz\",\"size\":5}",
    };
    return "{" + gap + members.join("," + gap) + gap + "}";
}

QByteArray feedOf(const QByteArrayList& entries, const QByteArray& gap = "")
{
    return "{" + gap + "\"feed_generation_time\":" + gap + "\"2026-01-02T03:04:05Z\"," + gap + "\"entries\":" + gap + "[" + gap
        + entries.join("," + gap) + gap + "]" + gap + "}" + gap;
}

// Two builds of one id, and a Windows entry at index 3 that the second test records as not listed.
// The sequences pick entries by index, so a new one belongs at the end.
const QByteArrayList TOOLS {
    entry("a", "1"),
    entry("a", "2"),
    entry("b", "1"),
    entry("w", "1", "windows"),
    entry("c", "1"),
};

QByteArrayList toolsWith(int at, const QByteArray& replacement)
{
    // TOOLS is shared by the sequences, so the replacement goes into a copy. The index must lie
    // within the list.
    QByteArrayList entries = TOOLS;
    entries[at] = replacement;
    return entries;
}

QByteArrayList reversed(QByteArrayList entries)
{
    std::reverse(entries.begin(), entries.end());
    return entries;
}

// Inside strings: quotes, brackets and braces, escaped backslashes before a
// closing quote, and escapes the scan must pass over as they are.
const QByteArray TRICKY_DESCRIPTION = "quote \\\" brace } bracket ] open [{ \\\\\\\" slash \\/ \\u005c\\u0022 ends \\\\";

// How the parse with known entries is expected to read a document: entry by entry, or in one go,
// which leaves no entries known for the next document.
enum class Reading { IN_PARTS, WHOLE };

struct Document {
    QByteArray json;
    // Documents that parse and are read in parts leave their entries known.
    Reading reading = Reading::IN_PARTS;
};

struct Sequence {
    const char* name;
    std::vector<Document> documents;
};

// Compressed first and signed second, so the signature covers the compressed bytes.
QByteArray signedFeed(const QByteArray& json) { return SharedPki::get().sign(TestXz::compress(json)); }

void expectSameFeed(const ParsedApplicationFeedJSON& known, const ParsedApplicationFeedJSON& whole)
{
    EXPECT_EQ(known.generationTime, whole.generationTime);
    EXPECT_EQ(known.includes, whole.includes);
    // Stops this helper when the counts differ, so the loop below can't index past the shorter
    // list; the calling test goes on.
    ASSERT_EQ(known.items.size(), whole.items.size());
    for (int i = 0; i < known.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(known.items.at(i) == whole.items.at(i));
        // The written form is compared beside operator==, so a difference in the JSON shows even
        // if == passed over it.
        EXPECT_EQ(known.items.at(i).toJson(false), whole.items.at(i).toJson(false));
    }
    EXPECT_TRUE(known.patches == whole.patches);
}

} // namespace

// Each sequence is parsed document after document with the entries the
// previous one left, and each result must be the fresh whole parse's, to the
// item, the error, the fault and the log.
TEST(KnownFeedEntries, EachDocumentOfASequenceParsesAsAWholeParseDoes)
{
    // Two braces open and one closes, so the end of the entries array arrives while this object is
    // still open.
    const QByteArray brokenEntry = "{\"id\":\"x\",\"version\":\"1\",\"package\":{\"type\":\"zip\",\"os\":\"linux\"}";
    const std::vector<Sequence> sequences {
        { "unchanged", { { feedOf(TOOLS) }, { feedOf(TOOLS) }, { feedOf(TOOLS) } } },
        { "one entry changed", { { feedOf(TOOLS) }, { feedOf(toolsWith(1, entry("a", "2", "linux", "A tool, changed"))) } } },
        { "reordered", { { feedOf(TOOLS) }, { feedOf(reversed(TOOLS)) }, { feedOf(TOOLS) } } },
        { "added",
            { { feedOf(TOOLS) }, { feedOf(TOOLS + QByteArrayList { entry("d", "1") }) },
                { feedOf(QByteArrayList { entry("d", "1") } + TOOLS) } } },
        { "removed",
            { { feedOf(TOOLS) }, { feedOf(QByteArrayList { TOOLS[0], TOOLS[2], TOOLS[3], TOOLS[4] }) }, { feedOf({}) },
                { feedOf(TOOLS) } } },
        { "duplicated", { { feedOf({ TOOLS[0], TOOLS[0] }) }, { feedOf(TOOLS + QByteArrayList { TOOLS[0], TOOLS[3], TOOLS[0] }) } } },
        { "blanks only",
            { { feedOf(TOOLS) }, { feedOf(TOOLS, " \n\t\r") },
                { feedOf({ entry("a", "1", "linux", "A tool", "\n  "), entry("a", "2", "linux", "A tool", " "), TOOLS[2] }) } } },
        { "escapes beside brackets and quotes",
            { { feedOf(TOOLS + QByteArrayList { entry("t", "1", "linux", TRICKY_DESCRIPTION) }) },
                { feedOf(QByteArrayList { entry("t", "1", "linux", TRICKY_DESCRIPTION + "\\\\") } + TOOLS) },
                { feedOf(QByteArrayList { entry("t", "1", "linux", TRICKY_DESCRIPTION) }) } } },
        { "malformed documents between well-formed ones",
            { { feedOf(TOOLS) }, { feedOf(TOOLS).chopped(3) }, { feedOf(TOOLS + QByteArrayList { "" }) },
                { feedOf(TOOLS + QByteArrayList { brokenEntry }) }, { "{\"entries\":[" + TOOLS[0] + "}" },
                { "{\"entries\":[" + TOOLS[0] + "]]}" }, { "{\"entries\":[" + TOOLS[0] + "] \"x\":1}" },
                { feedOf(TOOLS + QByteArrayList { "7" }) }, { feedOf(TOOLS + QByteArrayList { "[]" }) },
                { feedOf(TOOLS + QByteArrayList { "{\"id\":\"v\",\"package\":{\"type\":\"zip\",\"os\":\"linux\"}}" }) },
                { "{\"entries\":{\"a\":" + TOOLS[0] + "}}" }, { "{\"entries\":[" + TOOLS[0] + "],\"feeds\":null}" },
                { "{\"entries\":[" + TOOLS[0] + "],\"patches\":[{\"application_id\":\"a\",\"os\":\"linux\"}]}" }, { feedOf(TOOLS) + "x" },
                { feedOf({ TOOLS[0] + " " + TOOLS[1] }) }, { feedOf(TOOLS) } } },
        { "includes and patches around the entries",
            { { "{\"feeds\":[{\"url\":\"https://feeds.test/a\"}],\"entries\":[" + TOOLS[0] + "," + TOOLS[3]
                  + "],\"patches\":[{\"application_id\":\"a\",\"from_build\":\"1\",\"to_build\":\"2\",\"os\":\"linux\"}]}" },
                { "{\"patches\":[{\"application_id\":\"a\",\"from_build\":\"1\",\"to_build\":\"2\",\"os\":\"linux\"}],\"entries\":["
                    + TOOLS[1] + "," + TOOLS[0] + "],\"feeds\":[]}" } } },
        { "what the scan leaves to the whole parse",
            { { feedOf(TOOLS) }, { "{\"entr\\u0069es\":[" + TOOLS[1] + "]}", Reading::WHOLE },
                { "{\"entries\":[" + TOOLS[0] + "],\"entr\\u0069es\":[" + TOOLS[1] + "]}", Reading::WHOLE },
                { "{\"entr\\u0069es\":[" + TOOLS[1] + "],\"entries\":[" + TOOLS[0] + "]}", Reading::WHOLE },
                { "{\"entries\":[" + TOOLS[0] + "],\"entries\":[" + TOOLS[1] + "]}", Reading::WHOLE },
                { "\xEF\xBB\xBF" + feedOf(TOOLS), Reading::WHOLE }, { feedOf(TOOLS) },
                { feedOf(
                      { entry("deep", "1", "linux", "deep\", \"nested\":" + QByteArray(300, '[') + QByteArray(300, ']') + ", \"d\":\"") }),
                    Reading::WHOLE } } },
        { "no entries", { { "{}" }, { "{\"feed_generation_time\":\"x\",\"entries\":[]}" }, { feedOf(TOOLS) }, { "{\"feeds\":[]}" } } },
    };

    const ApplicationFeedJSONLoader loader(SharedPki::get().manager.get());
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // Empty at the start of each sequence and passed to every parse in it, so a failed
        // document also has to leave it fit for the next one.
        KnownFeedEntries known;
        for (size_t i = 0; i < sequence.documents.size(); ++i) {
            SCOPED_TRACE(i);
            const Document& document = sequence.documents[i];
            const QByteArray signedDocument = signedFeed(document.json);

            ApplicationFeedJSONLoader::Fault wholeFault = ApplicationFeedJSONLoader::Fault::NONE;
            MessageRecorder wholeMessages;
            const Result<ParsedApplicationFeedJSON> whole = loader.parse(URL, signedDocument, wholeFault);
            // Copied before the second parse, as this recorder is still alive while that one runs.
            // Debug and critical messages are joined as two blocks, so their order relative to
            // each other isn't compared.
            const QStringList wholeLog = wholeMessages.messages(QtDebugMsg) + wholeMessages.messages(QtCriticalMsg);

            ApplicationFeedJSONLoader::Fault knownFault = ApplicationFeedJSONLoader::Fault::NONE;
            MessageRecorder knownMessages;
            const Result<ParsedApplicationFeedJSON> parsed = loader.parse(URL, signedDocument, knownFault, known);
            const QStringList knownLog = knownMessages.messages(QtDebugMsg) + knownMessages.messages(QtCriticalMsg);

            // Ends the test if one parse worked and the other didn't, since the feeds can be
            // compared only when both did.
            ASSERT_EQ(parsed.ok, whole.ok) << parsed.error.toStdString() << " / " << whole.error.toStdString();
            EXPECT_EQ(parsed.error, whole.error);
            EXPECT_EQ(knownFault, wholeFault);
            EXPECT_EQ(knownLog, wholeLog);
            // A failed document has no feed to compare. What it did to known shows in the
            // documents that follow, which is why the malformed sequence ends with a good one.
            if (!whole.ok)
                continue;
            expectSameFeed(parsed.value, whole.value);
            // Known entries are left behind exactly when the document was read in parts and listed
            // something; an empty entries array leaves none.
            EXPECT_EQ(known.isEmpty(), document.reading == Reading::WHOLE || whole.value.items.isEmpty());
        }
    }
}

// The hash only finds candidates: an entry whose hash is that of a known one
// but whose bytes differ is not known.
TEST(KnownFeedEntries, KnowsAnEntryByItsBytesAlone)
{
    const QByteArray text = "[" + TOOLS[0] + "," + TOOLS[3] + "]";
    // The first entry begins at 1, after the [. The second has the comma before it as well, so it
    // begins at 2 plus the length of the first.
    const std::vector<FeedEntrySpans::Span> spans { { 1, TOOLS[0].size() }, { 2 + TOOLS[0].size(), TOOLS[3].size() } };
    std::vector<uint> hashes;
    for (const FeedEntrySpans::Span& span : spans)
        hashes.push_back(KnownFeedEntries::hashOf(text.constData() + span.begin, span.length));
    const RemoteFeedItem item(QJsonDocument::fromJson(TOOLS[0]).object());
    // Spans, hashes and outcomes run in parallel, one per entry in the same order.
    const KnownFeedEntries known(text, spans, hashes, { { true, item }, { false, RemoteFeedItem() } });

    const std::optional<KnownFeedEntries::Outcome> listed = known.find(TOOLS[0].constData(), TOOLS[0].size(), hashes[0]);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->listed);
    EXPECT_TRUE(listed->item == item);
    // Known but not listed is an answer of its own: the lookup succeeds and says the entry is left
    // out, while an unknown entry gives no value at all.
    const std::optional<KnownFeedEntries::Outcome> skipped = known.find(TOOLS[3].constData(), TOOLS[3].size(), hashes[1]);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->listed);

    // Build 9 in place of 1 keeps the length the same, so with the hash of TOOLS[0] passed in, the
    // bytes are all that tells the two apart.
    const QByteArray changed = entry("a", "9");
    ASSERT_EQ(changed.size(), TOOLS[0].size());
    EXPECT_FALSE(known.find(changed.constData(), changed.size(), hashes[0]).has_value());
    // A matching hash with one byte less, then the right bytes under another hash: neither may be
    // found.
    EXPECT_FALSE(known.find(TOOLS[0].constData(), TOOLS[0].size() - 1, hashes[0]).has_value());
    EXPECT_FALSE(known.find(TOOLS[0].constData(), TOOLS[0].size(), hashes[0] + 1).has_value());
}
