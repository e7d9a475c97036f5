/*
 * Checks that parsing a feed in pieces gives the same object as QJsonDocument gives for the whole
 * text, and nothing where the whole parse fails or yields no object. FeedJsonSplitter is driven
 * directly with growing prefixes and several run sizes, ConcurrentFeedJson the way a decoder would
 * drive it. Both are told a pointer and the number of bytes available from the start of the text,
 * and finish() then takes the complete text.
 */
#include "feeds/FeedJsonSplitter.h"
#include "feeds/ConcurrentFeedJson.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <optional>

namespace {

// The reference result. An array at the top parses without an error but is no object, so it counts
// as a refusal too.
std::optional<QJsonObject> parsedWhole(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The text handed over `step` bytes at a time, cut into runs of runSize.
std::optional<QJsonObject> parsedInPieces(const QByteArray& text, int runSize, int step)
{
    FeedJsonSplitter splitter(runSize);
    // available is a total from the start, not the size of the new part. The loop stops short of
    // the full size: a text of 10 bytes in steps of 5 is advanced once, to 5, and finish() gets
    // the rest.
    for (qint64 available = step; available < text.size(); available += step)
        splitter.advance(text.constData(), available);
    return splitter.finish(text);
}

} // namespace

TEST(FeedJsonSplitter, TakesWhatTheWholeTextParsesToAndNothingElse)
{
    const struct {
        const char* name;
        QByteArray text;
        bool valid;
    } cases[] = {
        { "entries and patches", R"({"t":"2026","entries":[{"id":"a","n":[1,[2]]},{"id":"b"}],"patches":[{"p":1}],"x":{"y":[1]}})", true },
        { "strings holding brackets, commas, quotes and backslashes", R"({"e":["a,]}[{","q\"],[","\\",",\\\"",{"k,]":"]"}]})", true },
        { "scalars", R"({"e":[1,"two",null,true,-1.5e3]})", true },
        { "spaces everywhere", " \r\n{ \"e\" :\t[ 1 ,\n 2 ] , \"f\" : [ ] }\n ", true },
        { "empty arrays and object", R"({"e":[],"f":[ ],"g":{}})", true },
        { "the same key twice", R"({"e":[1],"e":[2,3]})", true },
        { "no arrays", R"({"a":1})", true },
        { "a trailing comma", R"({"e":[1,2,]})", false },
        { "two commas", R"({"e":[1,,2]})", false },
        { "a leading comma", R"({"e":[,1]})", false },
        { "a missing comma", R"({"e":[1 2]})", false },
        { "mismatched brackets", R"({"e":[1}})", false },
        { "not closed", R"({"e":[1,2)", false },
        { "text after the object", R"({"e":[1]} [2])", false },
        { "an array", R"([{"e":1},{"f":2}])", false },
        { "an unterminated string", R"({"e":["a,b]})", false },
        { "nothing", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QJsonObject> whole = parsedWhole(c.text);
        // Checks the table against Qt's parser first, so a wrong valid flag fails here and is not
        // taken for a fault of the splitter.
        ASSERT_EQ(whole.has_value(), c.valid);
        for (const int runSize : { 1, 3, FeedJsonSplitter::DEFAULT_RUN_SIZE }) {
            // A step of 1 lets strings and escapes be split between two calls; a step beyond the
            // text's size never calls advance(), so finish() does the whole work.
            for (const int step : { 1, 5, int(c.text.size()) + 1 }) {
                SCOPED_TRACE(testing::Message() << "runs of " << runSize << ", " << step << " bytes at a time");
                const std::optional<QJsonObject> pieces = parsedInPieces(c.text, runSize, step);
                ASSERT_EQ(pieces.has_value(), c.valid);
                if (c.valid) {
                    EXPECT_EQ(*pieces, *whole);
                }
            }
        }
    }
}

TEST(FeedJsonSplitter, LeavesATextWithAByteOrderMarkToTheWholeParse)
{
    const QByteArray text = "\xEF\xBB\xBF{\"e\":[1]}";
    EXPECT_FALSE(FeedJsonSplitter().finish(text).has_value());
}

TEST(ConcurrentFeedJson, ParsesOnItsThreadAndFinishesTheRest)
{
    QByteArray text = "{\"entries\":[";
    for (int i = 0; i < 20000; ++i)
        text += (i ? "," : "") + QByteArray("{\"id\":\"tool-") + QByteArray::number(i) + "\",\"s\":\"a,]}[\\\"\"}";
    text += "],\"t\":1}";
    const std::optional<QJsonObject> whole = parsedWhole(text);
    ASSERT_TRUE(whole.has_value());
    // Given up half way (as when the decoder's buffer has to grow), the
    // rest is read by finish().
    for (const bool releasedEarly : { false, true }) {
        SCOPED_TRACE(releasedEarly ? "released half way" : "followed to the end");
        ConcurrentFeedJson parser;
        for (qint64 available = 4096; available < text.size(); available += 4096) {
            if (releasedEarly && available > text.size() / 2) {
                // No decoded() call follows released(); finish() gets the complete text again.
                parser.released();
                break;
            }
            // The totals stay below the full size, so even the run followed to the end leaves a
            // last part that only finish() sees.
            parser.decoded(text.constData(), available);
        }
        const std::optional<QJsonObject> pieces = parser.finish(text);
        ASSERT_TRUE(pieces.has_value());
        EXPECT_EQ(*pieces, *whole);
    }
}
