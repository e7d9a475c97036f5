#include "foundation/DesktopUtils.h"

#include <QDebug>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <string_view>

// The parse of a few keys works on the file's bytes: it decodes only the
// lines it keeps. UTF-8 never spans an ASCII byte and decoding never makes
// one, so the line breaks, "#", "=", brackets and ASCII keys lie where the
// decoded text has them, and a part of a line decodes as it does within the
// whole text, but for a byte order mark, which decoding drops at the start
// of a text only.

namespace {

bool startsWithByteOrderMark(const char* begin, const char* end) { return end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0; }

// The bytes decoded as the decoding of the whole text gives them.
QString decodedPart(const char* begin, const char* end)
{
    QString part = QString::fromUtf8(begin, int(end - begin));
    if (startsWithByteOrderMark(begin, end))
        part.prepend(QChar(QChar::ByteOrderMark));
    return part;
}

// "[", ASCII characters other than brackets, "]".
bool isGroupHeader(const char* begin, const char* end)
{
    if (end - begin < 2 || *begin != '[' || end[-1] != ']')
        return false;
    return std::none_of(begin + 1, end - 1, [](char byte) { return uchar(byte) > 0x7f || byte == '[' || byte == ']'; });
}

// Whether the key is the ASCII bytes, unit by unit.
bool spells(const QString& key, const char* begin, int length)
{
    if (key.size() != length)
        return false;
    const QChar* units = key.constData();
    for (int index = 0; index < length; ++index) {
        if (units[index].unicode() != uchar(begin[index]))
            return false;
    }
    return true;
}

// The index of the wanted key the bytes spell, or -1.
int wantedKey(const char* begin, const char* end, const QStringList& keys)
{
    // Compared as they lie, without a string made for every line.
    if (std::all_of(begin, end, [](char byte) { return uchar(byte) <= 0x7f; })) {
        for (int index = 0; index < keys.size(); ++index) {
            if (spells(keys[index], begin, int(end - begin)))
                return index;
        }
        return -1;
    }
    return keys.indexOf(decodedPart(begin, end));
}

// Whether the value's bytes decode to a text that starts with the prefix.
bool startsWith(const char* begin, const char* end, const QString& prefix)
{
    const bool asciiPrefix = std::all_of(prefix.begin(), prefix.end(), [](QChar character) { return character.unicode() <= 0x7f; });
    if (!asciiPrefix)
        return decodedPart(begin, end).startsWith(prefix);
    if (end - begin < prefix.size())
        return false;
    return QLatin1String(begin, prefix.size()) == prefix;
}

// Whether some value of the bytes may start with the prefix: false only for
// an ASCII prefix that the bytes hold nowhere, as most entries of a walk
// that selects a few of thousands.
bool mayHoldPrefix(const char* begin, const char* end, const QString& prefix)
{
    QVarLengthArray<char, 64> asciiPrefix;
    for (const QChar character : prefix) {
        if (character.unicode() > 0x7f)
            return true;
        asciiPrefix.append(char(character.unicode()));
    }
    return std::string_view(begin, size_t(end - begin)).find(std::string_view(asciiPrefix.constData(), size_t(asciiPrefix.size())))
        != std::string_view::npos;
}

} // namespace

Result<QMap<QString, QString>> parseDesktopKeys(const QByteArray& bytes, const QString& path, const DesktopKeys& wanted)
{
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (const void* nul = std::memchr(begin, '\0', size_t(bytes.size())))
        end = static_cast<const char*>(nul);
    if (startsWithByteOrderMark(begin, end))
        begin += 3;
    if (begin == end)
        return errorResult(QStringLiteral("Cannot read %1").arg(path));

    // Where each wanted key's value lies, the last line of a key counting.
    struct Value {
        const char* begin = nullptr;
        const char* end = nullptr;
    };
    // On the stack for the usual few keys: thousands of entries are parsed.
    QVarLengthArray<Value, 8> values(wanted.keys.size());
    // An entry that cannot be selected gives no key; its lines are still
    // looked at for what they log.
    const bool selectable = wanted.selectingKey.isEmpty() || mayHoldPrefix(begin, end, wanted.selectingPrefix);
    for (const char* line = begin; line != nullptr;) {
        const void* lineBreak = std::memchr(line, '\n', size_t(end - line));
        const char* lineEnd = lineBreak ? static_cast<const char*>(lineBreak) : end;
        const char* current = line;
        line = lineBreak ? lineEnd + 1 : nullptr;
        if (current == lineEnd || *current == '#')
            continue;
        // The main group's header is the one every entry has.
        if (lineEnd - current == 15 && std::memcmp(current, "[Desktop Entry]", 15) == 0)
            continue;
        if (isGroupHeader(current, lineEnd))
            break;
        const void* equalsSign = std::memchr(current, '=', size_t(lineEnd - current));
        if (!equalsSign) {
            qDebug() << "Corrupted .desktop entry field:" << decodedPart(current, lineEnd) << "in" << path;
            continue;
        }
        if (!selectable)
            continue;
        const char* equals = static_cast<const char*>(equalsSign);
        const int key = wantedKey(current, equals, wanted.keys);
        if (key >= 0)
            values[key] = { equals + 1, lineEnd };
    }

    QMap<QString, QString> entries;
    if (!wanted.selectingKey.isEmpty()) {
        const int selecting = wanted.keys.indexOf(wanted.selectingKey);
        const Value value = selecting >= 0 ? values[selecting] : Value();
        if (value.begin == nullptr || !startsWith(value.begin, value.end, wanted.selectingPrefix))
            return valueResult(entries);
    }
    for (int key = 0; key < wanted.keys.size(); ++key) {
        const Value& value = values[key];
        if (value.begin != nullptr)
            entries.insert(wanted.keys[key], decodedPart(value.begin, value.end));
    }
    return valueResult(entries);
}
