#pragma once

#include "feeds/RemoteFeedItem.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// What the feed tells of the maker's products, for finding their installs
// made without the program: each product's most stable entry by its product
// code, and the words of the names and builds an install folder of one may
// carry. Learning keeps the entries as they are (shared, not copied).
class KnownProducts {
public:
    // Short words such as "the" or "ide" would make almost any name look like a tool's.
    static constexpr int MIN_NAME_WORD_LENGTH = 4;

    static KnownProducts learn(const QList<RemoteFeedItem>& feed);

    // The entry describing the product, or none.
    const RemoteFeedItem* product(const QString& code) const;
    QStringList codes() const { return m_byCode.keys(); }
    const QSet<QString>& possibleNames() const { return m_possibleNames; }

private:
    QMap<QString, RemoteFeedItem> m_byCode;
    QSet<QString> m_possibleNames;
};
