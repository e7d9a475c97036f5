#include "foundation/Version.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const QLatin1String NUMBER_MARKER("_v90010");
const QLatin1String WORD_MARKER("_v00111");

bool isSeparator(QChar c)
{
    static const char separators[] = "()._-;:/,+~";
    return c.isSpace() || (c.unicode() < 0x80 && c.unicode() != 0 && std::strchr(separators, static_cast<char>(c.unicode())));
}

QLatin1String wordMarker(const QStringRef& token)
{
    struct Prefix {
        const char* prefix;
        const char* marker;
    };
    static const Prefix prefixes[] = {
        { "SNAP", "_v00010" },
        { "EAP", "_v00025" },
        { "A", "_v00030" },
        { "BET", "_v00040" },
        { "PRE", "_v00045" },
        { "RC", "_v00050" },
        { "REL", "_v00080" },
        { "FINAL", "_v00080" },
        { "RTM", "_v00080" },
    };
    for (const Prefix& p : prefixes) {
        if (token.startsWith(QLatin1String(p.prefix), Qt::CaseInsensitive))
            return QLatin1String(p.marker);
    }
    return WORD_MARKER;
}

bool isDigits(const QStringRef& token)
{
    if (token.isEmpty())
        return false;
    for (QChar c : token) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// What one token adds: its marker and, after the number marker, the number.
struct TokenEntries {
    QLatin1String marker;
    bool isNumber = false;
    quint32 number = 0;
};

TokenEntries entriesOf(const QStringRef& token)
{
    if (!isDigits(token))
        return { wordMarker(token) };
    bool ok = false;
    const qulonglong number = token.toULongLong(&ok, 10);
    if (ok && number <= std::numeric_limits<quint32>::max())
        return { NUMBER_MARKER, true, static_cast<quint32>(number) };
    // Digit strings past 32 bits (or past 64, where the parse fails) are words.
    return { WORD_MARKER };
}

// Calls visit with every piece of the text between separators, the empty
// ones and the last one included.
template <typename Visit> void forEachToken(const QString& text, Visit visit)
{
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (isSeparator(text.at(i))) {
            visit(QStringRef(&text, start, i - start));
            start = i + 1;
        }
    }
    visit(QStringRef(&text, start, text.size() - start));
}

// Every marker is "_v" and five digits, so markers order as their texts do
// when ordered by those digits. Entries at one place are always of one kind
// (see the token pairs); texts before numbers keeps the order total anyway.
quint64 markerKey(QLatin1String marker)
{
    quint64 key = 0;
    for (int i = 2; i < marker.size(); ++i)
        key = key * 10 + static_cast<quint64>(marker.at(i).unicode() - '0');
    return key;
}

quint64 numberKey(quint32 number) { return (quint64(1) << 32) | number; }

} // namespace

// Only the keys are made here: versions are made for every build of a feed,
// and their entries are rarely asked for.
Version::Version(const QString& text)
    : m_text(text)
{
    forEachToken(m_text, [this](const QStringRef& token) {
        const TokenEntries entries = entriesOf(token);
        m_keys << markerKey(entries.marker);
        if (entries.isNumber)
            m_keys << numberKey(entries.number);
    });
}

QList<QVariant> Version::entries() const
{
    QList<QVariant> list;
    forEachToken(m_text, [&list](const QStringRef& token) {
        const TokenEntries entries = entriesOf(token);
        list << QString(entries.marker);
        if (entries.isNumber)
            list << QVariant::fromValue<quint32>(entries.number);
    });
    return list;
}

bool Version::operator<(const Version& other) const
{
    return std::lexicographical_compare(m_keys.cbegin(), m_keys.cend(), other.m_keys.cbegin(), other.m_keys.cend());
}

bool Version::operator==(const Version& other) const { return m_keys == other.m_keys; }

bool Version::operator<=(const Version& other) const { return *this == other || *this < other; }

QString Version::majorVersion() const
{
    const QList<QVariant> all = entries();
    if (all.size() < 2)
        return QStringLiteral("0");
    const QVariant& second = all.at(1);
    if (second.type() == QVariant::String)
        return second.toString();
    return QString::number(second.value<quint32>());
}

QString Version::toString() const { return m_text; }

QDebug operator<<(QDebug debug, const Version& version) { return debug << version.toString(); }
