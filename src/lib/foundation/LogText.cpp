#include "foundation/LogText.h"

#include <QRegularExpression>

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
    static const QRegularExpression address(QStringLiteral("(?<![A-Za-z0-9+.-])[A-Za-z][A-Za-z0-9+.-]+:[^\\s\"'<>]*"));
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator matches = address.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString address = match.captured();
        // The punctuation of the sentence around an address is no part of it.
        int end = match.capturedEnd();
        while (address.size() > 1 && QStringLiteral(".,;:!)").contains(address.back())) {
            address.chop(1);
            --end;
        }
        result += text.midRef(copied, match.capturedStart() - copied);
        result += hideAddress(address);
        copied = end;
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
