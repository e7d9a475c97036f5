#include "feeds/FeedEntrySpans.h"

#include "feeds/JsonTextCursor.h"

namespace {

const QByteArray ENTRIES_KEY = QByteArrayLiteral("entries");

// Deeper elements are left to the whole parse: Qt's parser limits nesting,
// and an element nests two levels deeper in the document than alone.
constexpr int ELEMENT_DEPTH_LIMIT = 256;

} // namespace

std::optional<FeedEntrySpans> FeedEntrySpans::of(const QByteArray& text)
{
    FeedEntrySpans result;
    JsonTextCursor cursor(text);
    int open = -1;
    int close = -1;
    bool seenEntries = false;
    cursor.expect('{');
    bool first = true;
    while (!cursor.failed() && cursor.peek() != '}') {
        if (!first)
            cursor.expect(',');
        first = false;
        const QByteArray key = cursor.string();
        // An escaped name may spell "entries" too.
        if (key.contains('\\'))
            cursor.fail();
        cursor.expect(':');
        if (cursor.failed())
            break;
        if (key == ENTRIES_KEY) {
            // Which of two the parser keeps is its own affair.
            if (seenEntries) {
                cursor.fail();
                break;
            }
            seenEntries = true;
        }
        // "entries" that is no array stays in the outline, whose parse tells.
        if (key != ENTRIES_KEY || cursor.peek() != '[') {
            cursor.skipValue();
            continue;
        }
        open = int(cursor.position());
        cursor.expect('[');
        while (!cursor.failed() && cursor.peek() != ']') {
            if (!result.m_spans.empty())
                cursor.expect(',');
            if (cursor.peek() != '{') {
                cursor.fail();
                break;
            }
            const int begin = int(cursor.position());
            cursor.skipContainer(ELEMENT_DEPTH_LIMIT);
            if (!cursor.failed())
                result.m_spans.push_back({ begin, int(cursor.position()) - begin });
        }
        close = int(cursor.position());
        cursor.expect(']');
    }
    if (cursor.failed())
        return std::nullopt;
    if (close < 0) {
        result.m_spans.clear();
        result.m_outline = text;
        return result;
    }
    // Qt's parser reads what follows the object; the outline keeps it.
    result.m_outline.reserve(text.size() - (close - open - 1));
    result.m_outline.append(text.constData(), open + 1);
    result.m_outline.append(text.constData() + close, text.size() - close);
    return result;
}
