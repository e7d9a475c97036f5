/*
 * Exercises a cursor that finds where JSON values, strings and containers end, and where brackets
 * and commas stand outside strings. Two helpers drive it: one reports where a single skipped value
 * ends, the other feeds the same text in growing pieces and collects what the resumed scan finds.
 * Positions are counted in bytes from the start of the text, so an expected end is the index just
 * past the value.
 */
#include "feeds/JsonTextCursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Where skipValue() leaves the cursor; -1 when it fails.
qint64 endOfValue(const QByteArray& text)
{
    JsonTextCursor cursor(text);
    cursor.skipValue();
    return cursor.position();
}

struct Structurals {
    std::string bytes;
    // The depth after each byte.
    std::vector<int> depths;
    bool inString = false;
};

// The bytes nextStructural() finds when the text arrives `step` bytes at a
// time, the cursor resuming at each cut.
Structurals structuralsOf(const QByteArray& text, int step)
{
    Structurals found;
    // Starts with no bytes available; extend() then hands over a longer prefix each time and the
    // cursor goes on from where it stopped.
    JsonTextCursor cursor(text.constData(), 0);
    // The bound is one step past the size so that the last prefix covers the whole text: 10 bytes
    // in steps of 3 give 0, 3, 6, 9 and 12, and left(12) is all 10.
    for (qint64 available = 0; available < text.size() + step; available += step) {
        // A copy per call: the text may move while it grows.
        const QByteArray prefix = text.left(int(available));
        cursor.extend(prefix.constData(), prefix.size());
        // A zero byte means nothing more was found in the bytes at hand, so the next piece is
        // needed.
        for (char c = cursor.nextStructural(); c != '\0'; c = cursor.nextStructural()) {
            found.bytes += c;
            found.depths.push_back(cursor.depth());
        }
    }
    found.inString = cursor.inString();
    return found;
}

} // namespace

TEST(JsonTextCursor, PassesOverOneValueAndNoMore)
{
    // Ends include leading blanks but not trailing ones: four blanks and a 19-byte object end at
    // 23, though a line break follows. The string "a\\" closes at its fifth byte, because the
    // second backslash is itself escaped and leaves the quote to end the string.
    const struct {
        const char* name;
        QByteArray text;
        qint64 end;
    } cases[] = {
        { "a string", R"("abc",1)", 5 },
        { "an escaped quote", R"("a\"b",1)", 6 },
        { "an escaped backslash before the quote", R"("a\\",1)", 5 },
        { "an escaped backslash and an escaped quote", R"("\\\"",1)", 6 },
        { "an unterminated string", R"("abc)", -1 },
        { "a string whose last quote is escaped", R"("abc\")", -1 },
        { "brackets and commas in strings", R"({"a":"}],{[","b":["]"]},1)", 23 },
        { "escaped quotes and brackets in strings", R"(["\"]\\",{"\\\"}":1}] ])", 21 },
        { "nesting", R"([[{"a":[{}]}],[]],1)", 17 },
        { "blanks before and inside", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] }\r\n", 23 },
        { "a truncated object", R"({"a":[1,2])", -1 },
        { "a truncated string in an object", R"({"a":"])", -1 },
        { "an opening bracket alone", "[", -1 },
        { "a number", "-1.5e3 ,", 6 },
        { "a literal before a bracket", "true]", 4 },
        { "a scalar at the end", " null", 5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endOfValue(c.text), c.end);
    }
}

TEST(JsonTextCursor, ReadsAStringAsItIsWritten)
{
    // The content comes back without its quotes and with its escapes undecoded. An empty string
    // and a failed read both give empty bytes, so failed() has to tell them apart.
    const struct {
        QByteArray text;
        QByteArray content;
        bool read;
    } cases[] = {
        { R"( "entries" :)", "entries", true },
        { R"("a\"b")", R"(a\"b)", true },
        { R"("a\\")", R"(a\\)", true },
        { R"("")", "", true },
        { R"("\u0069")", R"(\u0069)", true },
        { R"("a\")", "", false },
        { R"("a)", "", false },
        { "x", "", false },
        { "", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        JsonTextCursor cursor(c.text);
        EXPECT_EQ(cursor.string(), c.content);
        EXPECT_EQ(cursor.failed(), !c.read);
    }
}

TEST(JsonTextCursor, LimitsTheDepthOfAContainer)
{
    const QByteArray text = "[{\"a\":[\"[[[[\"]}]";
    // The containers nest three deep, as the four brackets inside the string don't count: a limit
    // of 3 passes, 2 fails, and 0 sets no limit.
    const struct {
        int maxDepth;
        bool passed;
    } cases[] = { { 0, true }, { 3, true }, { 2, false }, { 1, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDepth);
        JsonTextCursor cursor(text);
        cursor.skipContainer(c.maxDepth);
        EXPECT_EQ(cursor.failed(), !c.passed);
        if (c.passed) {
            EXPECT_EQ(cursor.position(), text.size());
            EXPECT_EQ(cursor.depth(), 0);
        }
    }
}

TEST(JsonTextCursor, FindsTheSameBracketsAndCommasWhereverTheTextIsCut)
{
    // An opening bracket is reported with its own level included, a closing one with its level
    // already left. In "plain" the [ gives 2, the comma inside it 2 and the ] 1. Surplus closers
    // take the depth below zero, to -1 and -2.
    const struct {
        const char* name;
        QByteArray text;
        std::string bytes;
        std::vector<int> depths;
        bool inString;
    } cases[] = {
        { "plain", R"({"a":[1,2],"b":{}})", "{[,],{}}", { 1, 2, 2, 1, 1, 2, 1, 0 }, false },
        { "blanks", " {\n\t\"a\" : [ 1 ,\r\n2 ] } ", "{[,]}", { 1, 2, 2, 1, 0 }, false },
        { "brackets and commas in strings", R"({"a":"[,{","b":["}]"]})", "{,[]}", { 1, 1, 2, 1, 0 }, false },
        { "escaped quotes", R"({"a":"\",[\"","b":[]})", "{,[]}", { 1, 1, 2, 1, 0 }, false },
        { "escaped backslashes", R"({"a":"\\","b":["\\\\",1]})", "{,[,]}", { 1, 1, 2, 2, 1, 0 }, false },
        { "a backslash and a quote escaped", R"(["\\\",]"])", "[]", { 1, 0 }, false },
        { "an unterminated string", R"({"a":["x,]}\")", "{[", { 1, 2 }, true },
        { "a string ended by the text's end", R"({"a":")", "{", { 1 }, true },
        { "closers without openers", "]}", "]}", { -1, -2 }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Single-byte pieces put a cut between every backslash and the byte it escapes, so that
        // state must survive extend(). The last step gives the whole text at once.
        for (const int step : { 1, 2, 3, 7, int(c.text.size()) }) {
            SCOPED_TRACE(testing::Message() << step << " bytes at a time");
            const Structurals found = structuralsOf(c.text, step);
            EXPECT_EQ(found.bytes, c.bytes);
            EXPECT_EQ(found.depths, c.depths);
            EXPECT_EQ(found.inString, c.inString);
        }
    }
}
