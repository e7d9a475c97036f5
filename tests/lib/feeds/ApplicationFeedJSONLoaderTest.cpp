/*
 * Checks how a signed, xz-compressed JSON feed becomes include URLs, items and patches, and what
 * comes back when a stage refuses it. Most tests assemble JSON text from small fragments, compress
 * and sign it, pass it to a fresh loader, and compare the lists, the error text or the logged
 * messages with fixed expectations. The long-list and large-feed tests use input big enough for
 * the loader to spread over threads, where the outcome must still equal a plain reading from front
 * to back. Keys and the signature manager come from one shared fixture.
 */
#include "SharedPki.h"
#include "TestPki.h"
#include "TestXz.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "support/MessageRecorder.h"
#include "support/RefusedThreads.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <vector>

namespace {

// Compression comes first and signing second, because the loader verifies the signature before it
// extracts. A fault placed in the JSON therefore passes both outer stages and is reported by the
// JSON stage.
QByteArray signedFeed(const QByteArray& json) { return SharedPki::get().sign(TestXz::compress(json)); }

// A new loader is built per call around the shared manager, so callers on several threads use one
// manager through separate loaders. The fixed URL shows up in the debug summary that the first
// test matches word for word.
Result<ParsedApplicationFeedJSON> parse(const QByteArray& document)
{
    return ApplicationFeedJSONLoader(SharedPki::get().manager.get()).parse(QStringLiteral("https://feeds.test/feed"), document);
}

// The arguments are pasted in unescaped, so they must not hold quotes or backslashes. Version and
// package type are both present, which keeps the entry valid; tests needing an invalid entry write
// the JSON by hand and leave one of them out.
QByteArray entry(const char* id, const char* version, const char* os)
{
    return QByteArray("{\"id\":\"") + id + "\",\"version\":\"" + version + "\",\"package\":{\"type\":\"tar.gz\",\"os\":\"" + os + "\"}}";
}

// An empty build still gives well-formed JSON but an invalid patch: with "1" as from, "" as to and
// "linux" as os, the loader fails the feed instead of skipping the patch.
QByteArray patch(const char* id, const char* from, const char* to, const char* os)
{
    return QByteArray("{\"application_id\":\"") + id + "\",\"from_build\":\"" + from + "\",\"to_build\":\"" + to + "\",\"os\":\"" + os
        + "\"}";
}

} // namespace

TEST(ApplicationFeedJSONLoader, ParsesIncludesAndTheEntriesAndPatchesOfThisPlatform)
{
    // Three of the nine entries survive. The platform filter runs before validation, so
    // broken-mac, which has no version, is dropped without failing the feed. The os must be
    // exactly the text "linux": "Linux", the number 1, the list holding "linux" and an entry with
    // no package are all dropped. The same rule keeps two of the five patches, passing over
    // broken-win and the one whose os is an object.
    const QByteArray json = "{\"feed_generation_time\":\"2026-01-02T03:04:05.123456Z\",\"unknown\":[1,2],"
                            "\"feeds\":[{\"url\":\"https://feeds.test/a\"},{},{\"url\":5},{\"url\":\"https://feeds.test/a\"}],"
                            "\"entries\":["
        + entry("one", "1.0", "linux") + "," + entry("win", "1.0", "windows") + ","
        + "{\"id\":\"broken-mac\",\"package\":{\"os\":\"mac\"}}," + "{\"id\":\"no-package\",\"version\":\"1\"},"
        + entry("capital", "1.0", "Linux") + ","
        + "{\"id\":\"numeric-os\",\"package\":{\"type\":\"zip\",\"os\":1}},{\"id\":\"list-os\",\"package\":{\"os\":[\"linux\"]}},"
        + entry("two", "2.0", "linux") + "," + entry("one", "1.0", "linux") + "],\"patches\":[" + patch("one", "1", "2", "linux") + ","
        + patch("one", "1", "2", "windows")
        + ",{\"application_id\":\"broken-win\",\"os\":\"windows\"},{\"application_id\":\"object-os\",\"os\":{\"name\":\"linux\"}},"
        + patch("two", "2", "3", "linux") + "]}";

    // The recorder has to exist before the parse, since the summary checked at the end is logged
    // while parsing.
    MessageRecorder recorder;
    const Result<ParsedApplicationFeedJSON> result = parse(signedFeed(json));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const ParsedApplicationFeedJSON& feed = result.value;
    EXPECT_EQ(feed.generationTime, QStringLiteral("2026-01-02T03:04:05.123456Z"));
    // An include without a text url keeps its place as an empty string, and a repeated URL is not
    // merged, so four elements give four includes.
    EXPECT_EQ(feed.includes,
        QStringList({ QStringLiteral("https://feeds.test/a"), QString(), QString(), QStringLiteral("https://feeds.test/a") }));
    QStringList ids;
    for (const RemoteFeedItem& item : feed.items)
        ids << item.getApplicationType();
    // Document order is kept and the repeated "one" stays; the loader does not remove duplicates.
    EXPECT_EQ(ids, QStringList({ QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("one") }));
    ASSERT_EQ(feed.patches.size(), 2);
    EXPECT_EQ(feed.patches.at(0).getBuildTo(), QStringLiteral("2"));
    EXPECT_EQ(feed.patches.at(1).getApplicationType(), QStringLiteral("two"));
    // The summary counts what was kept, not what was read: 4 includes with the two empty ones, 3
    // items of 9 entries, 2 patches of 5. It must appear exactly once.
    EXPECT_EQ(recorder.count(QtDebugMsg,
                  QStringLiteral("Parsed feed from https://feeds.test/feed: feed generation time: 2026-01-02T03:04:05.123456Z, "
                                 "includes: 4, items: 3, patches: 2")),
        1);
}

TEST(ApplicationFeedJSONLoader, AnEmptyObjectIsAnEmptyFeed)
{
    // A generation time given as a number reads as absent and is no fault, whereas a list of the
    // wrong type fails the feed.
    for (const QByteArray& json : { QByteArray("{}"), QByteArray("{\"feed_generation_time\":20260102}") }) {
        const Result<ParsedApplicationFeedJSON> result = parse(signedFeed(json));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_TRUE(result.value.generationTime.isEmpty());
        EXPECT_TRUE(result.value.includes.isEmpty());
        EXPECT_TRUE(result.value.items.isEmpty());
        EXPECT_TRUE(result.value.patches.isEmpty());
    }
}

TEST(ApplicationFeedJSONLoader, ReportsEachFaultOfTheDocument)
{
    const SharedPki& pki = SharedPki::get();
    const QByteArray xzOfEmptyObject = TestXz::compress("{}");
    // Rows follow the stages: signature, xz, top-level JSON, then the three lists. The cut content
    // is signed after its last 4 bytes are removed, so the signature holds and only extraction
    // fails. One list's fault does not stop the others from being checked: messages are joined
    // with "; " in the order feeds, entries, patches, even where the JSON names patches first.
    const struct {
        const char* name;
        QByteArray document;
        QString error;
    } cases[] = {
        { "untrusted signer", TestPki::sign(xzOfEmptyObject, { { pki.untrustedSigner, EVP_sha512() } }),
            QStringLiteral("Failed to verify signature: Signature verification failure: certificate verify error (Verify error: unable to "
                           "get local issuer certificate)") },
        { "weak digest", TestPki::sign(xzOfEmptyObject, { { pki.signer, EVP_sha1() } }),
            QStringLiteral(
                "Failed to verify signature: Digital signature hash sha1 is too weak (only 160 bits length, required at least 256)") },
        { "not a document", QByteArray("{}"),
            QStringLiteral("Failed to verify signature: Unable to read DER-encoded CMS from input data") },
        { "content not xz", pki.sign("{\"feeds\":[], \"padding\":0}"), QStringLiteral("Failed to extract XZ: Not a .xz file") },
        { "content cut", pki.sign(xzOfEmptyObject.left(xzOfEmptyObject.size() - 4)),
            QStringLiteral("Failed to extract XZ: File is corrupt") },
        { "array", signedFeed("[]"), QStringLiteral("Invalid JSON feed data. Object was expected.") },
        { "not JSON", signedFeed("{\"feeds\": "), QStringLiteral("Invalid JSON feed data. Object was expected.") },
        { "feeds null", signedFeed("{\"feeds\":null}"), QStringLiteral("'feeds' element value must be array") },
        { "feeds element a string", signedFeed("{\"feeds\":[{\"url\":\"a\"},\"b\"]}"),
            QStringLiteral("'feeds/feed' element must be object") },
        { "entries an object", signedFeed("{\"entries\":{}}"), QStringLiteral("'entries' element value must be array") },
        { "entries element a number", signedFeed("{\"entries\":[" + entry("w", "1", "windows") + ",7]}"),
            QStringLiteral("'entries/entry' element must be object") },
        { "invalid entry among valid ones",
            signedFeed("{\"entries\":[" + entry("a", "1", "linux") + ",{\"id\":\"b\",\"package\":{\"type\":\"zip\",\"os\":\"linux\"}}]}"),
            QStringLiteral("Failed to parse feed item") },
        { "entry without package type", signedFeed("{\"entries\":[{\"id\":\"b\",\"version\":\"1\",\"package\":{\"os\":\"linux\"}}]}"),
            QStringLiteral("Failed to parse feed item") },
        { "patches a string", signedFeed("{\"patches\":\"none\"}"), QStringLiteral("'patches' element value must be array") },
        { "patches element an array", signedFeed("{\"patches\":[[]]}"), QStringLiteral("'patches/entry' element must be object") },
        { "invalid patch", signedFeed("{\"patches\":[" + patch("a", "1", "", "linux") + "]}"),
            QStringLiteral("Failed to parse patch item") },
        { "feeds and patch invalid", signedFeed("{\"feeds\":null,\"patches\":[" + patch("a", "", "2", "linux") + "]}"),
            QStringLiteral("'feeds' element value must be array; Failed to parse patch item") },
        { "all three invalid", signedFeed("{\"patches\":[1],\"entries\":[1],\"feeds\":[1]}"),
            QStringLiteral(
                "'feeds/feed' element must be object; 'entries/entry' element must be object; 'patches/entry' element must be object") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<ParsedApplicationFeedJSON> result = parse(c.document);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        // A failed parse hands back no partial lists. In "invalid entry among valid ones" entry
        // "a" is good, yet items must be empty.
        EXPECT_TRUE(result.value.includes.isEmpty() && result.value.items.isEmpty() && result.value.patches.isEmpty());
    }
}

TEST(ApplicationFeedJSONLoader, LogsTheInvalidEntryOrPatch)
{
    MessageRecorder recorder;
    const Result<ParsedApplicationFeedJSON> result
        = parse(signedFeed("{\"entries\":[{\"id\":\"b\",\"package\":{\"type\":\"zip\",\"os\":\"linux\"}}],\"patches\":["
            + patch("p", "1", "", "linux") + "]}"));
    // The returned error stays general, while the log names the offending entry and patch. The
    // missing version is logged as an empty string.
    EXPECT_EQ(result.error, QStringLiteral("Failed to parse feed item; Failed to parse patch item"));
    EXPECT_EQ(recorder.messages(QtCriticalMsg),
        QStringList({ QStringLiteral("Failed to parse feed item: it is not valid after all: app \"b\" version \"\" build \"\""),
            QStringLiteral("Failed to parse patch item: it is not valid after all: [ patch app \"p\"  \"1\" -> \"\" ]") }));
}

TEST(ApplicationFeedJSONLoader, SixteenThreadsParseOneDocumentAtOnce)
{
    QByteArray json = "{\"entries\":[";
    // All 200 entries share one id and differ in version, from 0 to 199, so a full result has 200
    // items.
    for (int i = 0; i < 200; ++i)
        json += (i ? "," : "") + entry("tool", QByteArray::number(i).constData(), "linux");
    json += "]}";
    const QByteArray document = signedFeed(json);

    // Workers add to the counter concurrently, so it has to be atomic.
    std::atomic<int> succeeded { 0 };
    std::vector<QThread*> threads;
    // Threads are created here and started in a second loop, so that their parses overlap as much
    // as possible. The lambdas hold references to document and succeeded, which is sound because
    // the threads are joined before either goes out of scope.
    for (int i = 0; i < 16; ++i) {
        threads.push_back(QThread::create([&] {
            const Result<ParsedApplicationFeedJSON> result = parse(document);
            if (result.ok && result.value.items.size() == 200)
                ++succeeded;
        }));
    }
    for (QThread* thread : threads)
        thread->start();
    for (QThread* thread : threads) {
        // The wait must come before the delete, as destroying a QThread that is still running
        // aborts the program.
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(succeeded.load(), 16);
}

TEST(ApplicationFeedJSONLoader, ALongListIsReadAsIfFromTheFront)
{
    // Long enough to be read in several parts at once: the items keep their
    // order, and the first fault in the list decides the outcome wherever
    // the parts are cut, and is the only one logged.
    constexpr int count = 3000;
    // Builds the signed list, putting the given raw JSON in place of the entry at each index in
    // the map. Where nothing is replaced, indexes divisible by 3 are for windows, so 1000 of the
    // 3000 entries are filtered out.
    const auto entries = [](const QMap<int, QByteArray>& replaced) {
        QByteArray json = "{\"entries\":[";
        for (int i = 0; i < count; ++i) {
            if (i)
                json += ',';
            const QByteArray id = "tool-" + QByteArray::number(i);
            json += replaced.contains(i) ? replaced.value(i) : entry(id.constData(), "1.0", i % 3 == 0 ? "windows" : "linux");
        }
        return signedFeed(json + "]}");
    };
    const QByteArray notObject = "7";
    // Both invalid entries are for linux and lack a version, so they pass the filter and fail
    // validation. Their differing ids let the log show which one was reported.
    const QByteArray invalid = "{\"id\":\"invalid\",\"package\":{\"type\":\"zip\",\"os\":\"linux\"}}";
    const QByteArray otherInvalid = "{\"id\":\"other\",\"package\":{\"type\":\"zip\",\"os\":\"linux\"}}";
    const QString invalidLog
        = QStringLiteral("Failed to parse feed item: it is not valid after all: app \"invalid\" version \"\" build \"\"");
    // With 7 at index 2990 and an invalid entry at 10, the entry decides the error and is logged.
    // With 7 at 5 and the invalid entry at 2995, the element error wins and nothing critical is
    // logged, even if a later part met the entry first.
    const struct {
        const char* name;
        QMap<int, QByteArray> replaced;
        QString error;
        QStringList logged;
    } cases[] = {
        { "no fault", {}, QString(), {} },
        { "not an object near the end, invalid entry near the start", { { 2990, notObject }, { 10, invalid } },
            QStringLiteral("Failed to parse feed item"), { invalidLog } },
        { "not an object near the start, invalid entry near the end", { { 5, notObject }, { 2995, invalid } },
            QStringLiteral("'entries/entry' element must be object"), {} },
        { "two invalid entries far apart", { { 1600, invalid }, { 2900, otherInvalid } }, QStringLiteral("Failed to parse feed item"),
            { invalidLog } },
        { "invalid entry last", { { count - 1, invalid } }, QStringLiteral("Failed to parse feed item"), { invalidLog } },
        { "not an object last", { { count - 1, notObject } }, QStringLiteral("'entries/entry' element must be object"), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder per case keeps one case's messages out of the next.
        MessageRecorder recorder;
        const Result<ParsedApplicationFeedJSON> result = parse(entries(c.replaced));
        // Checked for the faultless case too, where the expected list is empty and so no critical
        // message may appear.
        EXPECT_EQ(recorder.messages(QtCriticalMsg), c.logged);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, c.error);
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        QStringList ids;
        for (const RemoteFeedItem& item : result.value.items)
            ids << item.getApplicationType();
        QStringList expected;
        // Expected ids run tool-1, tool-2, tool-4, tool-5 and on to tool-2999, 2000 in all.
        // Comparing the whole list catches parts joined out of order as well as lost or doubled
        // items.
        for (int i = 0; i < count; ++i) {
            if (i % 3 != 0)
                expected << QStringLiteral("tool-%1").arg(i);
        }
        EXPECT_EQ(ids, expected);
    }
}

TEST(ApplicationFeedJSONLoader, ALargeFeedParsedWhileDecodedReadsAsTheWholeTextDoes)
{
    // Noise the compressor cannot shrink makes the xz large enough to be
    // parsed on a thread of its own while it is decoded.
    QRandomGenerator random(11);
    // The broken text goes in right after entry 1500, so the fault lies halfway through and 1501
    // sound entries precede it. An empty argument leaves the JSON valid. The generator is captured
    // by reference, so successive calls carry on its sequence and get different noise; the fixed
    // seed makes runs repeatable.
    const auto large = [&random](const QByteArray& broken) {
        QByteArray json = "{\"feed_generation_time\":\"2026\",\"entries\":[";
        for (int i = 0; i < 3000; ++i) {
            // 300 random bytes become 400 base64 characters, which are legal inside a JSON string.
            // Each still carries 6 random bits, so 3000 entries cannot compress below about
            // 900,000 bytes.
            QByteArray noise(300, '\0');
            for (char& byte : noise)
                byte = char(random.bounded(256));
            json += (i ? "," : "") + QByteArray("{\"id\":\"tool-") + QByteArray::number(i) + "\",\"version\":\"1\",\"description\":\""
                + noise.toBase64() + "\",\"package\":{\"type\":\"tar.gz\",\"os\":\"linux\"}}";
            if (i == 1500)
                json += broken;
        }
        return json + "],\"patches\":[" + patch("tool-1", "1", "2", "linux") + "]}";
    };
    const QByteArray whole = large(QByteArray());
    const QByteArray compressed = TestXz::compress(whole);
    // Guards the premise of the test: if the compressed size fell to 262144 bytes or less, the
    // comparison might no longer exercise the parse beside the decoder.
    ASSERT_GT(compressed.size(), 256 << 10);
    const ApplicationFeedJSONLoader loader(SharedPki::get().manager.get());
    // The reference result skips signature and xz and gives the loader an object parsed from the
    // complete text.
    const Result<ParsedApplicationFeedJSON> expected
        = loader.consumeFeedJson(QStringLiteral("expected"), QJsonDocument::fromJson(whole).object());
    ASSERT_TRUE(expected.ok) << expected.error.toStdString();

    const Result<ParsedApplicationFeedJSON> result = parse(SharedPki::get().sign(compressed));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value.generationTime, QStringLiteral("2026"));
    // Must be an ASSERT, since the loop below indexes up to 2999 and a shorter list would be read
    // out of bounds.
    ASSERT_EQ(result.value.items.size(), 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(result.value.items.at(i).toJson(false), expected.value.items.at(i).toJson(false)) << i;
    EXPECT_EQ(result.value.patches.size(), 1);

    // A doubled comma and a stray closing brace both turn up after parsing is well under way. The
    // feed must then be refused as a whole, with the same message a short malformed text gets.
    for (const QByteArray& broken : { QByteArray(",,"), QByteArray("}") }) {
        SCOPED_TRACE(broken.constData());
        const Result<ParsedApplicationFeedJSON> refused = parse(signedFeed(large(broken)));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, QStringLiteral("Invalid JSON feed data. Object was expected."));
    }
}

TEST(ApplicationFeedJSONLoader, AFeedReadsTheSameWhenTheSystemRefusesEveryThread)
{
    // Large enough for every helper the reading has: a parse beside the
    // decoder, pages made ready ahead of it, the list read in parts.
    QRandomGenerator random(12);
    QByteArray json = "{\"entries\":[";
    for (int i = 0; i < 3000; ++i) {
        QByteArray noise(300, '\0');
        for (char& byte : noise)
            byte = char(random.bounded(256));
        json += (i ? "," : "") + QByteArray("{\"id\":\"tool-") + QByteArray::number(i) + "\",\"version\":\"1\",\"description\":\""
            + noise.toBase64() + "\",\"package\":{\"type\":\"tar.gz\",\"os\":\"linux\"}}";
    }
    const QByteArray document = SharedPki::get().sign(TestXz::compress(json + "]}"));
    // The baseline is read before the refusal begins, so that it may use threads.
    const Result<ParsedApplicationFeedJSON> withThreads = parse(document);
    ASSERT_TRUE(withThreads.ok) << withThreads.error.toStdString();

    RefusedThreads refusal;
    const Result<ParsedApplicationFeedJSON> withoutThreads = parse(document);
    // Proves that threads were really asked for and refused; with a count of 0 the comparison
    // below would say nothing about the fallback.
    EXPECT_GT(refusal.refused(), 0);
    ASSERT_TRUE(withoutThreads.ok) << withoutThreads.error.toStdString();
    ASSERT_EQ(withoutThreads.value.items.size(), 3000);
    // Items are compared one by one at the same index, so the fallback must agree in order as well
    // as in content.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(withoutThreads.value.items.at(i).toJson(false), withThreads.value.items.at(i).toJson(false)) << i;
}
