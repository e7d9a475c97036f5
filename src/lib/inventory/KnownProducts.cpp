#include "inventory/KnownProducts.h"

#include <QStringList>

namespace {

QString productCodeOf(const RemoteFeedItem& item)
{
    return item.value(QStringLiteral("ostrand_platform")).toObject().value(QLatin1String("product_code")).toString();
}

} // namespace

KnownProducts KnownProducts::learn(const QList<RemoteFeedItem>& feed)
{
    KnownProducts known;
    for (const RemoteFeedItem& item : feed) {
        const QString code = productCodeOf(item);
        if (code.isEmpty())
            continue;
        // Each product is described by its most stable entry; among equals the first wins.
        const auto stored = known.m_byCode.constFind(code);
        if (stored != known.m_byCode.constEnd() && !(item.qualityOrder() < stored.value().qualityOrder()))
            continue;
        known.m_byCode.insert(code, item);

        const QStringList words = item.getPresentableFullName().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            const QString name = word.trimmed().toLower();
            if (name.length() >= MIN_NAME_WORD_LENGTH)
                known.m_possibleNames.insert(name);
        }
        const QString build = item.getBuild().toLower();
        if (build.length() >= MIN_NAME_WORD_LENGTH)
            known.m_possibleNames.insert(build);
    }
    return known;
}

const RemoteFeedItem* KnownProducts::product(const QString& code) const
{
    const auto found = m_byCode.constFind(code);
    return found == m_byCode.constEnd() ? nullptr : &found.value();
}
