/*
 * Writes a JSON object as text by encoding it to CBOR and walking those bytes once. The reader
 * takes one head at a time and, by its major type, either writes a scalar or calls itself for the
 * members of an array or map. Its methods share one read position and one output buffer, so items
 * must be read strictly in order. A false from one of them ends the whole walk, and the
 * half-written buffer is then dropped instead of returned.
 */
#include "foundation/CompactJson.h"

#include <QCborMap>
#include <QCborValue>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Reads the CBOR encoding that QCborValue::toCbor writes for a JSON object:
// definite lengths, text keys, and only the types a JSON value can have.
// Anything else ends the reading as a failure.
class CborToJson {
public:
    // Keeps pointers into both arrays, so they must outlive the reader, and the CBOR bytes must
    // not change meanwhile.
    CborToJson(const QByteArray& cbor, QByteArray* json)
        : m_at(reinterpret_cast<const uchar*>(cbor.constData()))
        , m_end(m_at + cbor.size())
        , m_json(json)
    {
    }

    // The one value the encoding holds, as it is.
    bool whole() { return value() && m_at == m_end; }

private:
    // A head of the given major type; its argument goes to *argument.
    bool head(int majorType, quint64* argument)
    {
        int type = 0;
        // The head is consumed even when its type is the wrong one; there is no way back, so
        // callers must give up on false.
        return anyHead(&type, argument) && type == majorType;
    }

    bool anyHead(int* majorType, quint64* argument)
    {
        if (m_at >= m_end)
            return false;
        // The top three bits are the major type and the low five the short argument: 0x63 is type
        // 3 with argument 3, a text of three bytes.
        const uchar initial = *m_at++;
        *majorType = initial >> 5;
        const uchar info = initial & 0x1f;
        if (info < 24) {
            *argument = info;
            return true;
        }
        if (info > 27)
            return false; // indefinite lengths and reserved values
        // 24, 25, 26 and 27 stand for 1, 2, 4 and 8 argument bytes that follow.
        const int bytes = 1 << (info - 24);
        if (m_end - m_at < bytes)
            return false;
        // The argument is stored high byte first: 0x19 0x01 0x00 gives 256.
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | *m_at++;
        *argument = value;
        // Lets simple() tell a float from a short value such as true. Short heads leave it
        // untouched, so value() has to clear it first.
        m_simpleBytes = bytes;
        return true;
    }

    bool text(const char** data, quint64* size)
    {
        // The size is checked against the bytes left before the position moves, so a size that is
        // too large cannot carry it past the end.
        if (!head(3, size) || static_cast<quint64>(m_end - m_at) < *size)
            return false;
        *data = reinterpret_cast<const char*>(m_at);
        m_at += *size;
        return true;
    }

    // Escaped as Qt's writer escapes. False for a byte outside ASCII, and for
    // a '?': the CBOR form has one in place of a lone surrogate, which Qt's
    // writer escapes.
    bool quoted(const char* data, quint64 size)
    {
        static const char hex[] = "0123456789abcdef";
        m_json->append('"');
        // Start of the stretch not written yet. Plain bytes are only passed over and then copied
        // in one go at the next escape or at the end.
        const char* run = data;
        const char* const end = data + size;
        for (const char* at = data; at < end; ++at) {
            const uchar byte = static_cast<uchar>(*at);
            if (byte >= 0x80 || byte == '?')
                return false;
            if (byte >= 0x20 && byte != '"' && byte != '\\')
                continue;
            m_json->append(run, static_cast<int>(at - run));
            run = at + 1;
            m_json->append('\\');
            switch (byte) {
            case '"':
                m_json->append('"');
                break;
            case '\\':
                m_json->append('\\');
                break;
            case '\b':
                m_json->append('b');
                break;
            case '\f':
                m_json->append('f');
                break;
            case '\n':
                m_json->append('n');
                break;
            case '\r':
                m_json->append('r');
                break;
            case '\t':
                m_json->append('t');
                break;
            default:
                m_json->append("u00", 3);
                m_json->append(hex[byte >> 4]);
                m_json->append(hex[byte & 0xf]);
            }
        }
        m_json->append(run, static_cast<int>(end - run));
        m_json->append('"');
        return true;
    }

    bool value()
    {
        int type = 0;
        quint64 argument = 0;
        // Without this, a true that follows an 8-byte double in an array would be taken for a
        // double as well.
        m_simpleBytes = 0;
        if (!anyHead(&type, &argument))
            return false;
        switch (type) {
        // Qt's writer puts every number as a double.
        case 0:
            // A larger argument would not fit the signed type used for the conversion.
            if (argument > static_cast<quint64>(std::numeric_limits<qint64>::max()))
                return false;
            // Beyond 2^53 the double rounds: 9007199254740993 is written as 9007199254740992.
            number(static_cast<double>(static_cast<qint64>(argument)));
            return true;
        case 1:
            if (argument > static_cast<quint64>(std::numeric_limits<qint64>::max()))
                return false;
            // CBOR stores a negative number n as -1 - n, so argument 4 means -5. The largest
            // argument let through gives exactly -2^63, with no overflow.
            number(static_cast<double>(-1 - static_cast<qint64>(argument)));
            return true;
        case 3: {
            if (static_cast<quint64>(m_end - m_at) < argument)
                return false;
            const char* data = reinterpret_cast<const char*>(m_at);
            m_at += argument;
            return quoted(data, argument);
        }
        case 4:
            m_json->append('[');
            // The argument counts the elements, not bytes; each call leaves the position at the
            // start of the next one.
            for (quint64 i = 0; i < argument; ++i) {
                if (i > 0)
                    m_json->append(',');
                if (!value())
                    return false;
            }
            m_json->append(']');
            return true;
        case 5:
            m_json->append('{');
            // Here the argument counts pairs, so each round reads a key and a value. A key that is
            // not text ends the reading.
            for (quint64 i = 0; i < argument; ++i) {
                if (i > 0)
                    m_json->append(',');
                const char* key = nullptr;
                quint64 keySize = 0;
                if (!text(&key, &keySize) || !quoted(key, keySize))
                    return false;
                m_json->append(':');
                if (!value())
                    return false;
            }
            m_json->append('}');
            return true;
        case 7:
            return simple(argument);
        default:
            return false; // byte strings and tags: no JSON value has them
        }
    }

    bool simple(quint64 argument)
    {
        if (m_simpleBytes == 0) {
            switch (argument) {
            case 20:
                m_json->append("false", 5);
                return true;
            case 21:
                m_json->append("true", 4);
                return true;
            case 22:
            // CBOR's null and undefined both become null, as JSON has no second word.
            case 23:
                m_json->append("null", 4);
                return true;
            default:
                return false;
            }
        }
        double number = 0;
        if (m_simpleBytes == 8) {
            // The argument is already in the machine's byte order, so its bits are the double's:
            // 0x3ff8000000000000 is 1.5.
            std::memcpy(&number, &argument, sizeof(number));
        } else if (m_simpleBytes == 4) {
            const quint32 bits = static_cast<quint32>(argument);
            float single = 0;
            std::memcpy(&single, &bits, sizeof(single));
            number = single;
        } else {
            // Half-precision floats and one-byte simple values land here and make the whole
            // conversion fail.
            return false;
        }
        this->number(number);
        return true;
    }

    // Whole numbers below 2^64 in fixed notation, others in the shorter of
    // the two; infinities and NaN, which JSON lacks, as null.
    void number(double value)
    {
        if (!std::isfinite(value)) {
            m_json->append("null", 4);
            return;
        }
        const double magnitude = std::abs(value);
        // The limit is 2^64: 1e15 is written as 1000000000000000, whereas 1e20 becomes 1e+20 and
        // 0.5 stays 0.5.
        const bool whole = magnitude < 18446744073709551616.0 && std::trunc(magnitude) == magnitude;
        m_json->append(QByteArray::number(value, whole ? 'f' : 'g', QLocale::FloatingPointShortest));
    }

    const uchar* m_at;
    const uchar* const m_end;
    QByteArray* m_json;
    int m_simpleBytes = 0;
};

} // namespace

std::optional<QByteArray> CompactJson::text(const QJsonObject& object)
{
    const QByteArray cbor = QCborValue(QCborMap::fromJsonObject(object)).toCbor();
    // Kept between calls so that its memory is reused; one per thread, so no lock is needed.
    thread_local QByteArray buffer;
    buffer.reserve(cbor.size() + 16);
    // Drops the previous call's text, also one left half-written by a failure, while the reserved
    // memory stays.
    buffer.resize(0);
    if (!CborToJson(cbor, &buffer).whole())
        return std::nullopt;
    // Makes a copy of its own: returning the buffer itself would share its memory, and the next
    // call would have to allocate anew.
    return QByteArray(buffer.constData(), buffer.size());
}
