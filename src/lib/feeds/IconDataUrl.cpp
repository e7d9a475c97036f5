/*
 * Holds an icon address compactly: a Base64 data URL as its head followed by the decoded bytes,
 * any other text as UTF-8. fromText() picks the form, and it decodes only when encoding the bytes
 * again gives exactly the same characters. text() and utf8() can therefore rebuild the original
 * address from either form. Comparison and hashing work on the held bytes together with the form,
 * without rebuilding the text.
 */
#include "feeds/IconDataUrl.h"

#include <QHash>
#include <QStringView>

#include <array>

namespace {

const QLatin1String SCHEME("data:");
const QLatin1String BASE64_MARK(";base64,");

// Base64's digits, -1 for any other character.
constexpr std::array<signed char, 128> digitValues()
{
    std::array<signed char, 128> values {};
    for (signed char& value : values)
        value = -1;
    for (int i = 0; i < 26; ++i) {
        values['A' + i] = static_cast<signed char>(i);
        values['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<signed char>(52 + i);
    values['+'] = 62;
    values['/'] = 63;
    return values;
}

constexpr std::array<signed char, 128> DIGIT_VALUES = digitValues();

// The range check comes first because the table has entries for ASCII only.
int digitValue(QChar c) { return c.unicode() < 128 ? DIGIT_VALUES[c.unicode()] : -1; }

// A media type as the head holds it: printable ASCII without ';', so that
// the head is Latin-1 and the URL's first ";base64," ends it.
bool isPlainMediaType(QStringView type)
{
    if (type.isEmpty())
        return false;
    for (const QChar c : type) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char(';'))
            return false;
    }
    return true;
}

// Appends the bytes of a Base64 payload to `out` when the payload is exactly
// what QByteArray::toBase64() writes for them (padded, no other character,
// no bits beyond the last byte); false otherwise, `out` then undefined.
bool appendCanonicalBytes(QStringView payload, QByteArray& out)
{
    if (payload.size() % 4 != 0)
        return false;
    const int start = out.size();
    // Makes room for three bytes per group of four characters; padding yields fewer, and the final
    // resize trims the rest.
    out.resize(start + static_cast<int>(payload.size() / 4 * 3));
    char* next = out.data() + start;
    for (int i = 0; i < payload.size(); i += 4) {
        // Padding is accepted in the last group only; elsewhere '=' is no digit and fails.
        const bool last = i + 4 == payload.size();
        const int a = digitValue(payload[i]);
        const int b = digitValue(payload[i + 1]);
        if (a < 0 || b < 0)
            return false;
        *next++ = static_cast<char>(a << 2 | b >> 4);
        if (last && payload[i + 2] == QLatin1Char('=')) {
            // One byte uses two digits, leaving four spare bits that must be zero: "TQ==" (19, 16)
            // gives byte 77, while "TR==" (19, 17) would encode back as "TQ==" and is refused.
            if (payload[i + 3] != QLatin1Char('=') || (b & 0x0f) != 0)
                return false;
            break;
        }
        const int c = digitValue(payload[i + 2]);
        if (c < 0)
            return false;
        *next++ = static_cast<char>((b & 0x0f) << 4 | c >> 2);
        if (last && payload[i + 3] == QLatin1Char('=')) {
            // Two bytes use three digits, leaving two spare bits: "TWE=" (19, 22, 4) gives 77 and
            // 97, while "TWF=" ends in 5, whose low bits are not zero, and is refused.
            if ((c & 0x03) != 0)
                return false;
            break;
        }
        const int d = digitValue(payload[i + 3]);
        if (d < 0)
            return false;
        *next++ = static_cast<char>((c & 0x03) << 6 | d);
    }
    out.resize(static_cast<int>(next - out.constData()));
    return true;
}

} // namespace

IconDataUrl::IconDataUrl(Form form, const QByteArray& held, int headSize)
    : m_held(held)
    , m_headSize(headSize)
    , m_form(form)
{
}

IconDataUrl IconDataUrl::fromText(const QString& text)
{
    const QStringView view(text);
    if (view.startsWith(SCHEME)) {
        const int mark = static_cast<int>(view.indexOf(QLatin1Char(';'), SCHEME.size()));
        // The first ';' must begin the Base64 mark, so a URL with a parameter before it, such as a
        // charset, is kept as text. The test for mark > 0 also covers the -1 of a URL without ';'.
        if (mark > 0 && view.mid(mark).startsWith(BASE64_MARK) && isPlainMediaType(view.mid(SCHEME.size(), mark - SCHEME.size()))) {
            const int headSize = mark + BASE64_MARK.size();
            const QStringView payload = view.mid(headSize);
            // Room of the exact size: growing would leave a third more.
            QByteArray held;
            held.reserve(headSize + static_cast<int>(payload.size() / 4 * 3));
            held.append(view.left(headSize).toLatin1());
            // On failure the partly filled buffer is dropped and the original text is stored
            // below.
            if (appendCanonicalBytes(payload, held))
                return IconDataUrl(Form::Decoded, held, headSize);
        }
    }
    // The conversion reserves three bytes per character; an address is
    // mostly ASCII, one byte each.
    QByteArray utf8 = text.toUtf8();
    utf8.squeeze();
    return IconDataUrl(Form::Text, utf8, 0);
}

// The rebuilt URL is pure ASCII, head and Base64 alike, so Latin-1 reads it correctly.
QString IconDataUrl::text() const { return isDecoded() ? QString::fromLatin1(utf8()) : QString::fromUtf8(m_held); }

QByteArray IconDataUrl::utf8() const
{
    if (!isDecoded())
        return m_held;
    const int size = m_held.size() - m_headSize;
    QByteArray text;
    // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    text.reserve(m_headSize + (size + 2) / 3 * 4);
    text.append(m_held.constData(), m_headSize);
    // fromRawData() wraps the held bytes without copying them; m_held outlives this temporary.
    text.append(QByteArray::fromRawData(m_held.constData() + m_headSize, size).toBase64());
    return text;
}

QString IconDataUrl::mediaType() const
{
    if (!isDecoded())
        return QString();
    // For "data:image/png;base64," the head has 22 characters, and 22 - 5 - 8 leaves the 9 of
    // "image/png".
    return QString::fromLatin1(m_held.constData() + SCHEME.size(), m_headSize - SCHEME.size() - BASE64_MARK.size());
}

QByteArray IconDataUrl::decodedBytes() const { return isDecoded() ? m_held.mid(m_headSize) : QByteArray(); }

bool IconDataUrl::sharesBytesWith(const IconDataUrl& other) const
{
    return m_form == other.m_form && m_held.constData() == other.m_held.constData() && m_held.size() == other.m_held.size();
}

bool IconDataUrl::operator==(const IconDataUrl& other) const
{
    // The form counts because equal bytes can stand for different addresses in the two forms. A
    // shared buffer spares the byte comparison.
    return m_form == other.m_form && m_headSize == other.m_headSize && (sharesBytesWith(other) || m_held == other.m_held);
}

// Equal values have equal bytes and form, hence equal hashes; the head size can be left out, as
// that can only cause collisions.
uint IconDataUrl::hash() const { return qHash(m_held) ^ static_cast<uint>(m_form); }
