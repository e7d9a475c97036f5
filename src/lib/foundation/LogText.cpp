#include "foundation/LogText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString MASK = QStringLiteral("***");

// Where an address's query or fragment may start: its "?" or "#", or their
// escapes, which the address shows as those signs wherever it is shown decoded.
const QRegularExpression QUERY_SIGN(QStringLiteral("[?#]|%3F|%23"), QRegularExpression::CaseInsensitiveOption);
const QRegularExpression FRAGMENT_SIGN(QStringLiteral("#|%23"), QRegularExpression::CaseInsensitiveOption);
// Between the items of a query, and between an item's name and its value;
// in a query that starts with an escaped "?", their escapes as well.
const QRegularExpression ITEM_END(QStringLiteral("&"));
const QRegularExpression NAME_END(QStringLiteral("="));
const QRegularExpression ESCAPED_ITEM_END(QStringLiteral("&|%26"), QRegularExpression::CaseInsensitiveOption);
const QRegularExpression ESCAPED_NAME_END(QStringLiteral("=|%3D"), QRegularExpression::CaseInsensitiveOption);

// An item's name stays; its value goes, and so does an item without a name,
// which may be a bare token.
QString maskItem(const QString& item, const QRegularExpression& nameEnd)
{
    const QRegularExpressionMatch end = nameEnd.match(item);
    return end.hasMatch() ? item.left(end.capturedEnd()) + MASK : MASK;
}

QString maskQueryValues(const QString& query, bool escaped)
{
    const QRegularExpression& itemEnd = escaped ? ESCAPED_ITEM_END : ITEM_END;
    const QRegularExpression& nameEnd = escaped ? ESCAPED_NAME_END : NAME_END;
    QString masked;
    int item = 0;
    QRegularExpressionMatchIterator ends = itemEnd.globalMatch(query);
    while (ends.hasNext()) {
        const QRegularExpressionMatch end = ends.next();
        masked += maskItem(query.mid(item, end.capturedStart() - item), nameEnd) + end.captured();
        item = end.capturedEnd();
    }
    return masked + maskItem(query.mid(item), nameEnd);
}

// An address whose first query or fragment sign is an escape ("a%3Fcode%3DS"):
// from there on, masked as a query and a fragment are.
QString maskEscapedQuery(const QString& address)
{
    const QRegularExpressionMatch sign = QUERY_SIGN.match(address);
    if (!sign.hasMatch() || sign.captured().size() == 1)
        return address;
    const QString kept = address.left(sign.capturedEnd());
    if (FRAGMENT_SIGN.match(sign.captured()).hasMatch())
        return kept + MASK;
    const QString rest = address.mid(sign.capturedEnd());
    const QRegularExpressionMatch fragment = FRAGMENT_SIGN.match(rest);
    if (!fragment.hasMatch())
        return kept + maskQueryValues(rest, true);
    return kept + maskQueryValues(rest.left(fragment.capturedStart()), true) + fragment.captured() + MASK;
}

QString hideAddress(const QString& address)
{
    // Only the parts that can hold secrets make an address worth rewriting.
    if (!QUERY_SIGN.match(address).hasMatch() && !address.contains(QLatin1Char('@')))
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
        copy.setQuery(maskQueryValues(copy.query(QUrl::FullyEncoded), false), QUrl::StrictMode);
    if (copy.hasFragment())
        copy.setFragment(MASK);
    return maskEscapedQuery(copy.toString());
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
        const int signAt = QUERY_SIGN.match(text, match.capturedStart()).capturedStart();
        const bool nearerAddress = signAt >= match.capturedEnd() && matches.hasNext() && matches.peekNext().capturedStart() < signAt;
        if (signAt >= 0 && !nearerAddress) {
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
