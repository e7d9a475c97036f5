#include "foundation/DesktopUtils.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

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

// The wanted key the bytes spell, or none.
const QString* wantedKey(const char* begin, const char* end, const QStringList& keys)
{
    const auto matches = [&keys](const auto& key) {
        const auto found = std::find_if(keys.begin(), keys.end(), [&key](const QString& wanted) { return wanted == key; });
        return found == keys.end() ? nullptr : &*found;
    };
    if (std::all_of(begin, end, [](char byte) { return uchar(byte) <= 0x7f; }))
        return matches(QLatin1String(begin, int(end - begin)));
    return matches(decodedPart(begin, end));
}

} // namespace

Result<QMap<QString, QString>> parseDesktopKeys(const QByteArray& bytes, const QString& path, const QStringList& keys)
{
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (const void* nul = std::memchr(begin, '\0', size_t(bytes.size())))
        end = static_cast<const char*>(nul);
    if (startsWithByteOrderMark(begin, end))
        begin += 3;
    if (begin == end)
        return errorResult(QStringLiteral("Cannot read %1").arg(path));

    QMap<QString, QString> entries;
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
        if (const QString* key = wantedKey(current, equals, keys))
            entries.insert(*key, decodedPart(equals + 1, lineEnd));
    }
    return valueResult(entries);
}
