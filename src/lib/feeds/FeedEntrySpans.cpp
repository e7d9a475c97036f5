#include "feeds/FeedEntrySpans.h"

#include <cstring>

namespace {

const QByteArray ENTRIES_KEY = QByteArrayLiteral("entries");

// Deeper elements are left to the whole parse: Qt's parser limits nesting,
// and an element nests two levels deeper in the document than alone.
constexpr int ELEMENT_DEPTH_LIMIT = 256;

// Reads one text forwards; every step that finds what it does not expect
// stops the reading (position -1), and every later step does nothing.
class JsonCursor {
public:
    explicit JsonCursor(const QByteArray& text)
        : m_text(text.constData())
        , m_size(text.size())
    {
    }

    bool failed() const { return m_position < 0; }
    int position() const { return m_position; }

    void fail() { m_position = -1; }

    // The byte at the position after blanks; '\0' at the end or once failed.
    char peek()
    {
        skipBlanks();
        return m_position >= 0 && m_position < m_size ? m_text[m_position] : '\0';
    }

    void expect(char c)
    {
        if (peek() == c)
            ++m_position;
        else
            fail();
    }

    // A string at the position, its text between the quotes as it is written.
    QByteArray string()
    {
        if (peek() != '"') {
            fail();
            return QByteArray();
        }
        const int begin = m_position + 1;
        skipString();
        return failed() ? QByteArray() : QByteArray::fromRawData(m_text + begin, m_position - 1 - begin);
    }

    // Passes over one value; the parser of its part checks what it holds.
    void skipValue()
    {
        const char c = peek();
        if (c == '"')
            skipString();
        else if (c == '{' || c == '[')
            skipContainer(0);
        else
            skipScalar();
    }

    // Passes over an object or array, counting brackets outside strings.
    // maxDepth 0: any depth.
    void skipContainer(int maxDepth)
    {
        int depth = 0;
        while (m_position >= 0 && m_position < m_size) {
            const char c = m_text[m_position];
            if (c == '"') {
                skipString();
                continue;
            }
            ++m_position;
            if (c == '{' || c == '[') {
                if (++depth > maxDepth && maxDepth > 0)
                    break;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return;
            }
        }
        fail();
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipBlanks()
    {
        while (m_position >= 0 && m_position < m_size && isBlank(m_text[m_position]))
            ++m_position;
    }

    // From an opening quote to past its closing one: a quote ends the string
    // unless an odd number of backslashes stands before it.
    void skipString()
    {
        const int begin = m_position + 1;
        int from = begin;
        for (;;) {
            const void* found = std::memchr(m_text + from, '"', size_t(m_size - from));
            if (found == nullptr) {
                fail();
                return;
            }
            const int quote = int(static_cast<const char*>(found) - m_text);
            int backslashes = 0;
            while (quote - backslashes > begin && m_text[quote - backslashes - 1] == '\\')
                ++backslashes;
            if (backslashes % 2 == 0) {
                m_position = quote + 1;
                return;
            }
            from = quote + 1;
        }
    }

    void skipScalar()
    {
        while (m_position >= 0 && m_position < m_size) {
            const char c = m_text[m_position];
            if (isBlank(c) || c == ',' || c == '}' || c == ']')
                return;
            ++m_position;
        }
    }

    const char* const m_text;
    const int m_size;
    int m_position = 0;
};

} // namespace

std::optional<FeedEntrySpans> FeedEntrySpans::of(const QByteArray& text)
{
    FeedEntrySpans result;
    JsonCursor cursor(text);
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
        open = cursor.position();
        cursor.expect('[');
        while (!cursor.failed() && cursor.peek() != ']') {
            if (!result.m_spans.empty())
                cursor.expect(',');
            if (cursor.peek() != '{') {
                cursor.fail();
                break;
            }
            const int begin = cursor.position();
            cursor.skipContainer(ELEMENT_DEPTH_LIMIT);
            if (!cursor.failed())
                result.m_spans.push_back({ begin, cursor.position() - begin });
        }
        close = cursor.position();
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
