#include "foundation/Version.h"

#include <algorithm>
#include <limits>

namespace {

const QString NUMBER_MARKER = QStringLiteral("_v90010");

bool isSeparator(QChar c)
{
    static const QString separators = QStringLiteral("()._-;:/,+~");
    return c.isSpace() || separators.contains(c);
}

QString wordMarker(const QString& token)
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
    return QStringLiteral("_v00111");
}

bool isDigits(const QString& token)
{
    if (token.isEmpty())
        return false;
    for (QChar c : token) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Every marker is "_v" and five digits, so markers order as their texts do
// when ordered by those digits. Entries at one place are always of one kind
// (see the token pairs); texts before numbers keeps the order total anyway.
quint64 markerKey(const QString& marker) { return QStringRef(&marker, 2, marker.size() - 2).toUInt(); }

quint64 numberKey(quint32 number) { return (quint64(1) << 32) | number; }

void appendMarker(const QString& marker, QList<QVariant>& entries, QVector<quint64>& keys)
{
    entries << marker;
    keys << markerKey(marker);
}

void appendEntries(const QString& token, QList<QVariant>& entries, QVector<quint64>& keys)
{
    if (isDigits(token)) {
        bool ok = false;
        const qulonglong number = token.toULongLong(&ok, 10);
        if (ok && number <= std::numeric_limits<quint32>::max()) {
            appendMarker(NUMBER_MARKER, entries, keys);
            entries << QVariant::fromValue<quint32>(static_cast<quint32>(number));
            keys << numberKey(static_cast<quint32>(number));
            return;
        }
        // Digit strings past 32 bits (or past 64, where the parse fails) are words.
        appendMarker(QStringLiteral("_v00111"), entries, keys);
        return;
    }
    appendMarker(wordMarker(token), entries, keys);
}

} // namespace

Version::Version(const QString& text)
    : m_text(text)
{
    QString piece;
    for (QChar c : text) {
        if (isSeparator(c)) {
            appendEntries(piece, m_entries, m_keys);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    appendEntries(piece, m_entries, m_keys);
}

bool Version::operator<(const Version& other) const
{
    return std::lexicographical_compare(m_keys.cbegin(), m_keys.cend(), other.m_keys.cbegin(), other.m_keys.cend());
}

bool Version::operator==(const Version& other) const { return m_keys == other.m_keys; }

bool Version::operator<=(const Version& other) const
{
    return *this == other || *this < other;
}

QString Version::majorVersion() const
{
    if (m_entries.size() < 2)
        return QStringLiteral("0");
    const QVariant& second = m_entries.at(1);
    if (second.type() == QVariant::String)
        return second.toString();
    return QString::number(second.value<quint32>());
}

QString Version::toString() const
{
    return m_text;
}

QDebug operator<<(QDebug debug, const Version& version)
{
    return debug << version.toString();
}
