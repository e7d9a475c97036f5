#include "foundation/DesktopUtils.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <vector>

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

// The index of the wanted key the bytes spell, or -1.
int wantedKey(const char* begin, const char* end, const QStringList& keys)
{
    const auto indexOf = [&keys](const auto& key) {
        for (int index = 0; index < keys.size(); ++index) {
            if (keys[index] == key)
                return index;
        }
        return -1;
    };
    // Compared as they lie, without a string made for every line.
    if (std::all_of(begin, end, [](char byte) { return uchar(byte) <= 0x7f; }))
        return indexOf(QLatin1String(begin, int(end - begin)));
    return indexOf(decodedPart(begin, end));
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
    std::vector<Value> values(size_t(wanted.keys.size()));
    for (const char* line = begin; line != nullptr;) {
        const void* lineBreak = std::memchr(line, '\n', size_t(end - line));
        const char* lineEnd = lineBreak ? static_cast<const char*>(lineBreak) : end;
        const char* current = line;
        line = lineBreak ? lineEnd + 1 : nullptr;
        if (current == lineEnd || *current == '#')
            continue;
        if (isGroupHeader(current, lineEnd)) {
            if (lineEnd - current == 15 && std::memcmp(current, "[Desktop Entry]", 15) == 0)
                continue;
            break;
        }
        const void* equalsSign = std::memchr(current, '=', size_t(lineEnd - current));
        if (!equalsSign) {
            qDebug() << "Corrupted .desktop entry field:" << decodedPart(current, lineEnd) << "in" << path;
            continue;
        }
        const char* equals = static_cast<const char*>(equalsSign);
        const int key = wantedKey(current, equals, wanted.keys);
        if (key >= 0)
            values[size_t(key)] = { equals + 1, lineEnd };
    }

    QMap<QString, QString> entries;
    if (!wanted.selectingKey.isEmpty()) {
        const int selecting = wanted.keys.indexOf(wanted.selectingKey);
        const Value value = selecting >= 0 ? values[size_t(selecting)] : Value();
        if (value.begin == nullptr || !startsWith(value.begin, value.end, wanted.selectingPrefix))
            return valueResult(entries);
    }
    for (int key = 0; key < wanted.keys.size(); ++key) {
        const Value& value = values[size_t(key)];
        if (value.begin != nullptr)
            entries.insert(wanted.keys[key], decodedPart(value.begin, value.end));
    }
    return valueResult(entries);
}
