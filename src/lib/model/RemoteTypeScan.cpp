#include "model/RemoteTypeScan.h"

#include <QPair>
#include <QVector>

#include <algorithm>

RemoteTypeScan::RemoteTypeScan(const QList<RemoteFeedItem>& items, const QDateTime& now)
    : m_items(items)
    , m_scannedAt(now)
{
    // A stable sort of one type's items keeps them in the order the stable
    // sort of the whole feed puts them.
    std::vector<int> sorted(static_cast<size_t>(m_items.size()));
    for (int i = 0; i < m_items.size(); ++i)
        sorted[static_cast<size_t>(i)] = i;
    std::stable_sort(sorted.begin(), sorted.end(),
        [this](int a, int b) { return RemoteFeedItem::compareByNameAndVersion(m_items.at(a), m_items.at(b)); });

    QVector<QPair<int, int>> seen;
    for (const int position : sorted) {
        const RemoteFeedItem& item = m_items.at(position);
        const std::optional<QDateTime> expires = item.getExpirationDate();
        const bool expiring = expires.has_value() && expires->isValid();
        if (expiring && *expires < now)
            continue;
        if (expiring && (!m_firstExpiry.isValid() || *expires < m_firstExpiry))
            m_firstExpiry = *expires;
        const QPair<int, int> orders(item.qualityOrder(), item.versionOrder());
        if (seen.contains(orders))
            continue;
        seen.append(orders);

        if (m_offered.empty())
            m_entry = ApplicationManagerModelRemoteEntry(item);
        else
            m_entry.includeRemoteItem(item);
        m_offered.push_back(position);
        for (const QString& type : item.getSupersededTypes())
            m_supersededTypes.insert(type);
    }
    if (!m_offered.empty())
        m_entry.sortItems();
}

bool RemoteTypeScan::holdsFor(const QList<RemoteFeedItem>& items, const QDateTime& now) const
{
    // An item unexpired at the scan stays so until its date has passed; one
    // expired then stays so unless the clock went back.
    if (now < m_scannedAt || (m_firstExpiry.isValid() && m_firstExpiry < now))
        return false;
    return m_items == items;
}
