/*
 * Moves one byte position forwards through JSON text, finding the end of a string by its quotes
 * and the end of a container by counting brackets. skipValue picks how to skip from the byte peek
 * gives, and skipContainer is a loop over nextStructural. When the text ends inside a string,
 * m_stringBegin keeps where its content began, so that nextStructural can go on after extend. A
 * position of -1 marks failure, which peek and nextStructural answer with '\0'.
 */
#include "feeds/JsonTextCursor.h"

#include <cstring>

bool JsonTextCursor::isBlank(const char* begin, const char* end)
{
    for (const char* c = begin; c < end; ++c) {
        if (!isBlank(*c))
            return false;
    }
    return true;
}

// A quote closes the string unless an odd number of backslashes stands
// before it, which stays true however the text was cut while it grew.
inline qint64 JsonTextCursor::closingQuote(qint64 begin, qint64 from) const
{
    while (from < m_size) {
        const void* found = std::memchr(m_text + from, '"', size_t(m_size - from));
        if (found == nullptr)
            break;
        const qint64 quote = static_cast<const char*>(found) - m_text;
        qint64 backslashes = 0;
        // The count stops at begin, so a backslash outside the string is not taken for an escape.
        // In a\\" two backslashes precede the quote, which closes; in a\" there is one, and the
        // search goes on behind it.
        while (quote - backslashes > begin && m_text[quote - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return quote;
        from = quote + 1;
    }
    return -1;
}

char JsonTextCursor::peek()
{
    skipBlanks();
    return m_position >= 0 && m_position < m_size ? m_text[m_position] : '\0';
}

void JsonTextCursor::expect(char c)
{
    if (peek() == c)
        ++m_position;
    else
        fail();
}

QByteArray JsonTextCursor::string()
{
    if (peek() != '"') {
        fail();
        return QByteArray();
    }
    const qint64 begin = m_position + 1;
    skipString();
    // The position is one past the closing quote: for "ab" at 0, begin is 1, the position 4 and
    // the length 2. fromRawData copies nothing, so the result must not outlive the text's bytes.
    return failed() ? QByteArray() : QByteArray::fromRawData(m_text + begin, int(m_position - 1 - begin));
}

void JsonTextCursor::skipValue()
{
    const char c = peek();
    if (c == '"')
        skipString();
    else if (c == '{' || c == '[')
        skipContainer(0);
    else
        skipScalar();
}

void JsonTextCursor::skipContainer(int maxDepth)
{
    const int outer = m_depth;
    // The opening bracket raises the depth to outer + 1, so the container ends at the closer that
    // brings it back to outer. With maxDepth 1, [[ breaks off at the second bracket.
    for (char c = nextStructural<false>(); c != '\0'; c = nextStructural<false>()) {
        if (c == '{' || c == '[') {
            if (maxDepth > 0 && m_depth - outer > maxDepth)
                break;
        } else if ((c == '}' || c == ']') && m_depth == outer) {
            return;
        }
    }
    fail();
}

char JsonTextCursor::nextStructural() { return nextStructural<true>(); }

template <bool commas> char JsonTextCursor::nextStructural()
{
    if (m_stringBegin >= 0 && !skipStringRest())
        return '\0';
    if (m_position < 0)
        return '\0';
    // A local position keeps the loop in registers.
    qint64 position = m_position;
    // Tests in the order of how often the bytes come: blanks and member
    // names make most of a feed's text outside its longer strings.
    while (position < m_size) {
        const char c = m_text[position++];
        if (c == '"') {
            const qint64 quote = closingQuote(position, position);
            if (quote < 0) {
                // Not a failure: the next call, after extend, searches from the first new byte but
                // still counts backslashes back to this start.
                m_stringBegin = position;
                m_position = m_size;
                return '\0';
            }
            position = quote + 1;
            continue;
        }
        if (c == '{' || c == '[')
            ++m_depth;
        else if (c == '}' || c == ']')
            --m_depth;
        else if (c != ',' || !commas)
            continue;
        m_position = position;
        return c;
    }
    m_position = position;
    return '\0';
}

void JsonTextCursor::skipBlanks()
{
    while (m_position >= 0 && m_position < m_size && isBlank(m_text[m_position]))
        ++m_position;
}

void JsonTextCursor::skipString()
{
    m_stringBegin = m_position + 1;
    m_position = m_stringBegin;
    // Unlike in nextStructural, a string cut off here fails the reading and cannot be resumed.
    if (!skipStringRest())
        fail();
}

bool JsonTextCursor::skipStringRest()
{
    if (m_position < 0)
        return false;
    const qint64 quote = closingQuote(m_stringBegin, m_position);
    if (quote < 0) {
        m_position = qMax(m_position, m_size);
        return false;
    }
    m_position = quote + 1;
    m_stringBegin = -1;
    return true;
}

void JsonTextCursor::skipScalar()
{
    while (m_position >= 0 && m_position < m_size) {
        const char c = m_text[m_position];
        // The ending byte is left unread for the caller: 12} stops at the brace. The end of the
        // text ends a scalar too, without failing.
        if (isBlank(c) || c == ',' || c == '}' || c == ']')
            return;
        ++m_position;
    }
}
