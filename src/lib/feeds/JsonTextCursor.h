#pragma once

#include <QByteArray>

// Reads JSON text forwards without parsing it: passes over strings (escapes
// included), blanks, scalars and nested objects and arrays, so that a caller
// can find where the parts of a document lie and leave their parsing to Qt.
// Every step that finds what it does not expect stops the reading (failed(),
// position -1), and every later step does nothing.
//
// The text may also be read while it grows: extend() gives the longer text
// (its first bytes unchanged), and nextStructural() resumes where the last
// call ran out of text, inside a string too.
class JsonTextCursor {
public:
    explicit JsonTextCursor(const QByteArray& text)
        : JsonTextCursor(text.constData(), text.size())
    {
    }
    JsonTextCursor(const char* text, qint64 size)
        : m_text(text)
        , m_size(size)
    {
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isBlank(const char* begin, const char* end);

    // The same text, longer now; it may have moved.
    void extend(const char* text, qint64 size)
    {
        m_text = text;
        m_size = size;
    }

    bool failed() const { return m_position < 0; }
    void fail() { m_position = -1; }
    qint64 position() const { return m_position; }
    // Whether the position is at or past the end of the text.
    bool atEnd() const { return m_position >= m_size; }
    // Whether the text ran out inside a string.
    bool inString() const { return m_stringBegin >= 0; }
    // Brackets opened less brackets closed, of those nextStructural() and
    // skipContainer() passed.
    int depth() const { return m_depth; }

    // The byte at the position after blanks; '\0' at the end or once failed.
    char peek();
    void expect(char c);
    // A string at the position, its text between the quotes as it is written.
    QByteArray string();
    // Passes over one value; the parser of its part checks what it holds.
    void skipValue();
    // Passes over the object or array at the position. Fails when it opens
    // more than maxDepth levels (0: any depth) or the text ends first.
    void skipContainer(int maxDepth);
    // Moves past the next of { } [ ] , outside strings and returns it; '\0'
    // when the text ends first (or the reading failed).
    char nextStructural();

private:
    // Without commas, a container is passed over in fewer steps.
    template <bool commas> char nextStructural();
    void skipBlanks();
    void skipString();
    // From within a string to past its closing quote; false when the text
    // ends first, at which the position then stands.
    bool skipStringRest();
    // The quote that closes the string whose text begins at `begin`, searched
    // from `from`; -1 when the text ends first.
    qint64 closingQuote(qint64 begin, qint64 from) const;
    void skipScalar();

    const char* m_text;
    qint64 m_size;
    qint64 m_position = 0;
    // Where the content of the string being read begins; -1 outside strings.
    qint64 m_stringBegin = -1;
    int m_depth = 0;
};
