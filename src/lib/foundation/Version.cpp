#include "foundation/Version.h"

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

void appendEntries(const QString& token, QList<QVariant>& entries)
{
    if (isDigits(token)) {
        bool ok = false;
        const qulonglong number = token.toULongLong(&ok, 10);
        if (ok && number <= std::numeric_limits<quint32>::max()) {
            entries << NUMBER_MARKER << QVariant::fromValue<quint32>(static_cast<quint32>(number));
            return;
        }
        // Digit strings past 32 bits (or past 64, where the parse fails) are words.
        entries << QStringLiteral("_v00111");
        return;
    }
    entries << wordMarker(token);
}

// -1, 0 or 1. Entries at one place are always of one kind (see the token pairs).
int compareEntries(const QVariant& a, const QVariant& b)
{
    const bool aIsText = a.type() == QVariant::String;
    const bool bIsText = b.type() == QVariant::String;
    if (aIsText && bIsText)
        return QString::compare(a.toString(), b.toString());
    if (!aIsText && !bIsText) {
        const quint32 x = a.value<quint32>();
        const quint32 y = b.value<quint32>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Not reachable with well-formed entries; order texts first to stay total.
    return aIsText ? -1 : 1;
}

} // namespace

Version::Version(const QString& text)
    : m_text(text)
{
    QString piece;
    for (QChar c : text) {
        if (isSeparator(c)) {
            appendEntries(piece, m_entries);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    appendEntries(piece, m_entries);
}

bool Version::operator<(const Version& other) const
{
    const int common = qMin(m_entries.size(), other.m_entries.size());
    for (int i = 0; i < common; ++i) {
        const int c = compareEntries(m_entries.at(i), other.m_entries.at(i));
        if (c != 0)
            return c < 0;
    }
    return m_entries.size() < other.m_entries.size();
}

bool Version::operator==(const Version& other) const
{
    if (m_entries.size() != other.m_entries.size())
        return false;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (compareEntries(m_entries.at(i), other.m_entries.at(i)) != 0)
            return false;
    }
    return true;
}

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
