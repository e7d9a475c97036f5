#include "foundation/LogText.h"

QString hideUrlQuery(const QString& text)
{
    if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return text;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('?') || text.at(i) == QLatin1Char('#'))
            return text.left(i + 1) + QStringLiteral("...");
    }
    return text;
}

QStringList hideUrlQueries(const QStringList& texts)
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString& text : texts)
        result.append(hideUrlQuery(text));
    return result;
}
