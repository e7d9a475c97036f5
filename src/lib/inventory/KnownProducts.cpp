/*
 * Condenses a feed list into one entry per product code and a set of lower-case name words.
 * learn() picks the entries in a hash, then copies them into the ordered map that product()
 * searches.
 */
#include "inventory/KnownProducts.h"

#include <QHash>
#include <QStringList>

KnownProducts KnownProducts::learn(const QList<RemoteFeedItem>& feed)
{
    KnownProducts known;
    // Looked up by hash while learning: a feed lists many builds of each product.
    QHash<QString, RemoteFeedItem> byCode;
    for (const RemoteFeedItem& item : feed) {
        const QString code = item.productCode();
        if (code.isEmpty())
            continue;
        // Each product is described by its most stable entry; among equals the first wins.
        const auto stored = byCode.constFind(code);
        // With quality orders 3, 1, 1 the second entry replaces the first and the third is
        // skipped. A skipped entry adds no words, while those of a replaced entry stay.
        if (stored != byCode.constEnd() && !(item.qualityOrder() < stored.value().qualityOrder()))
            continue;
        byCode.insert(code, item);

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
    for (auto product = byCode.constBegin(); product != byCode.constEnd(); ++product)
        known.m_byCode.insert(product.key(), product.value());
    return known;
}

// The pointer leads into this object's own map, so it must not be used after the object is gone.
const RemoteFeedItem* KnownProducts::product(const QString& code) const
{
    const auto found = m_byCode.constFind(code);
    return found == m_byCode.constEnd() ? nullptr : &found.value();
}
