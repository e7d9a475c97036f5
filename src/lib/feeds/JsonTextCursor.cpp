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
    for (char c = nextStructural(); c != '\0'; c = nextStructural()) {
        if (c == '{' || c == '[') {
            if (maxDepth > 0 && m_depth - outer > maxDepth)
                break;
        } else if ((c == '}' || c == ']') && m_depth == outer) {
            return;
        }
    }
    fail();
}

char JsonTextCursor::nextStructural()
{
    if (m_stringBegin >= 0 && !skipStringRest())
        return '\0';
    while (m_position >= 0 && m_position < m_size) {
        const char c = m_text[m_position++];
        switch (c) {
        case '"':
            m_stringBegin = m_position;
            if (!skipStringRest())
                return '\0';
            break;
        case '{':
        case '[':
            ++m_depth;
            return c;
        case '}':
        case ']':
            --m_depth;
            return c;
        case ',':
            return c;
        default:
            break;
        }
    }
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
    if (!skipStringRest())
        fail();
}

// A quote ends the string unless an odd number of backslashes stands before
// it, which stays true however the text was cut while it grew.
bool JsonTextCursor::skipStringRest()
{
    if (m_position < 0)
        return false;
    while (m_position < m_size) {
        const void* found = std::memchr(m_text + m_position, '"', size_t(m_size - m_position));
        if (found == nullptr)
            break;
        const qint64 quote = static_cast<const char*>(found) - m_text;
        qint64 backslashes = 0;
        while (quote - backslashes > m_stringBegin && m_text[quote - backslashes - 1] == '\\')
            ++backslashes;
        m_position = quote + 1;
        if (backslashes % 2 == 0) {
            m_stringBegin = -1;
            return true;
        }
    }
    m_position = qMax(m_position, m_size);
    return false;
}

void JsonTextCursor::skipScalar()
{
    while (m_position >= 0 && m_position < m_size) {
        const char c = m_text[m_position];
        if (isBlank(c) || c == ',' || c == '}' || c == ']')
            return;
        ++m_position;
    }
}
