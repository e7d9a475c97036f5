/*
 * Checks the scan that cuts the top-level "entries" array of a feed into one span per element and
 * an outline, which is the text with that array emptied. The first test compares both results byte
 * for byte; the second lists texts for which the scan must give no result. Both go through
 * elementsOf, which turns the spans back into text.
 */
#include "feeds/FeedEntrySpans.h"

#include <gtest/gtest.h>

#include <QByteArrayList>

namespace {

// The elements' texts, or nothing when the scan leaves the text to the whole
// parse.
std::optional<QByteArrayList> elementsOf(const QByteArray& text, QByteArray* outline = nullptr)
{
    const std::optional<FeedEntrySpans> spans = FeedEntrySpans::of(text);
    if (!spans)
        return std::nullopt;
    QByteArrayList elements;
    for (const FeedEntrySpans::Span& span : spans->spans())
        elements.append(text.mid(span.begin, span.length));
    // Written only after a successful scan; otherwise the caller's outline stays as it was.
    if (outline != nullptr)
        *outline = spans->outline();
    return elements;
}

} // namespace

// In the first case the "entries" inside "z" is not split and stays in the outline. Blanks between
// the array's brackets vanish, so [ ] becomes [], while blanks outside it are kept. Without an
// entries array the outline is the whole text and the list is empty, which is a success and not
// the same as nullopt.
TEST(FeedEntrySpans, SplitsTheEntriesAtTheTopAlone)
{
    const struct {
        const char* name;
        QByteArray text;
        QByteArrayList elements;
        QByteArray outline;
    } cases[] = {
        { "blanks around", " {\n\"a\" : [1,{}] ,\t\"entries\" :\r\n[ {\"x\":1} ,\n{ } ] , \"z\":{\"entries\":[{}]} } ",
            { "{\"x\":1}", "{ }" }, " {\n\"a\" : [1,{}] ,\t\"entries\" :\r\n[] , \"z\":{\"entries\":[{}]} } " },
        { "strings with brackets and escapes", "{\"s\":\"]}\\\"\",\"entries\":[{\"d\":\"}\\\\\"},{\"d\":\"\\\\\\\"]\",\"e\":[\"{\"]}]}",
            { "{\"d\":\"}\\\\\"}", "{\"d\":\"\\\\\\\"]\",\"e\":[\"{\"]}" }, "{\"s\":\"]}\\\"\",\"entries\":[]}" },
        { "no entries", "{\"feeds\":[]}", {}, "{\"feeds\":[]}" },
        { "entries no array", "{\"entries\":{\"a\":[{}]}}", {}, "{\"entries\":{\"a\":[{}]}}" },
        { "empty entries", "{\"entries\":[ ]}", {}, "{\"entries\":[]}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray outline;
        const std::optional<QByteArrayList> elements = elementsOf(c.text, &outline);
        ASSERT_TRUE(elements.has_value());
        EXPECT_EQ(*elements, c.elements);
        EXPECT_EQ(outline, c.outline);
    }
}

TEST(FeedEntrySpans, LeavesToTheWholeParseWhatItCannotBeSureOf)
{
    const QByteArray cases[] = {
        "[]",
        "\xEF\xBB\xBF{\"entries\":[{}]}",
        "{\"entr\\u0069es\":[{}]}",
        "{\"entries\":[{}],\"entries\":[{}]}",
        "{\"entries\":[{},]}",
        "{\"entries\":[,{}]}",
        "{\"entries\":[{} {}]}",
        "{\"entries\":[1]}",
        "{\"entries\":[[]]}",
        "{\"entries\":[{\"a\":\"}]}",
        "{\"entries\":[{}",
        "{\"entries\":[{\"deep\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}]}",
        "{\"a\":1 \"entries\":[]}",
        "{\"a\":1,}",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(elementsOf(text).has_value());
    }
}
