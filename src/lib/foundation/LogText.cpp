#include "foundation/LogText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString MASK = QStringLiteral("***");

// A query item without "=" may be a bare token, so it goes as well.
QString maskQueryValues(const QString& encoded)
{
    QStringList items = encoded.split(QLatin1Char('&'));
    for (QString& item : items) {
        const int equals = item.indexOf(QLatin1Char('='));
        item = equals < 0 ? MASK : item.left(equals + 1) + MASK;
    }
    return items.join(QLatin1Char('&'));
}

QString hideAddress(const QString& address)
{
    // Only the parts that can hold secrets make an address worth rewriting.
    if (!address.contains(QLatin1Char('?')) && !address.contains(QLatin1Char('#')) && !address.contains(QLatin1Char('@')))
        return address;
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return address.section(QLatin1Char(':'), 0, 0) + QLatin1Char(':') + MASK;
    return hideUrlQuery(url);
}

} // namespace

QString hideUrlQuery(const QUrl& url)
{
    QUrl copy(url);
    copy.setUserInfo(QString());
    if (copy.hasQuery())
        copy.setQuery(maskQueryValues(copy.query(QUrl::FullyEncoded)), QUrl::StrictMode);
    if (copy.hasFragment())
        copy.setFragment(MASK);
    return copy.toString();
}

QString hideUrlQuery(const QString& text)
{
    // A scheme of one letter would take Windows drive paths for addresses.
    static const QRegularExpression address(QStringLiteral("(?<![A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]+:\\S*"));
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator matches = address.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString address = match.captured();
        int end = match.capturedEnd();
        // Blanks, quotes and line breaks may all be part of an address, before
        // its query as well as in it: the first query or fragment after the
        // address's start is its own, unless another address starts nearer.
        const auto querySign = [](QChar c) { return c == QLatin1Char('?') || c == QLatin1Char('#'); };
        const auto sign = std::find_if(text.begin() + match.capturedStart(), text.end(), querySign);
        const int signAt = static_cast<int>(sign - text.begin());
        const bool nearerAddress
            = sign != text.end() && signAt >= match.capturedEnd() && matches.hasNext() && matches.peekNext().capturedStart() < signAt;
        if (sign != text.end() && !nearerAddress) {
            address = text.mid(match.capturedStart());
            end = text.size();
        } else {
            // The punctuation and quotes of the sentence around an address are no part of it.
            while (address.size() > 1 && QStringLiteral(".,;:!)\"'>").contains(address.back())) {
                address.chop(1);
                --end;
            }
        }
        result += text.midRef(copied, match.capturedStart() - copied);
        result += hideAddress(address);
        copied = end;
        if (end == text.size())
            break;
    }
    if (copied == 0)
        return text;
    result += text.midRef(copied);
    return result;
}

QStringList hideUrlQueries(const QStringList& texts)
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString& text : texts)
        result.append(hideUrlQuery(text));
    return result;
}

QString escapeControlCharacters(const QString& text)
{
    const auto needsEscape = [](QChar c) {
        const ushort code = c.unicode();
        return (code < 0x20 && code != '\t') || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
    };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!needsEscape(c))
            escaped += c;
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c.unicode() <= 0xFF)
            escaped += QLatin1String("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            escaped += QLatin1String("\\u") + QString::number(c.unicode(), 16).toUpper();
    }
    return escaped;
}
