#pragma once

#include "feeds/RemoteFeedItem.h"
#include "model/ApplicationManagerModelRemoteEntry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <vector>

// What the model builder takes from the feed items of one application type:
// the builds it offers (the newest unexpired one of each quality and major
// version, in the order the whole feed's sort gives them) and the remote
// entry made of them, before installed builds and patches are marked. It
// depends on those items and the time alone, so a rebuild whose items of a
// type are equal keeps the type's scan while no offered build expired.
class RemoteTypeScan {
public:
    RemoteTypeScan() = default;
    // items: every item of one type, in feed order.
    RemoteTypeScan(const QList<RemoteFeedItem>& items, const QDateTime& now);

    // The same items, and none of them expired or came back since the scan.
    bool holdsFor(const QList<RemoteFeedItem>& items, const QDateTime& now) const;

    const QList<RemoteFeedItem>& items() const { return m_items; }
    // Positions in items() of the offered builds, in feed sort order.
    const std::vector<int>& offered() const { return m_offered; }
    // Sorted; only meaningful when something is offered.
    const ApplicationManagerModelRemoteEntry& entry() const { return m_entry; }
    // When the first offered or passed-over unexpired build expires; invalid: none does.
    QDateTime firstExpiry() const { return m_firstExpiry; }
    // Every type an offered build supersedes.
    const QSet<QString>& supersededTypes() const { return m_supersededTypes; }

private:
    QList<RemoteFeedItem> m_items;
    QDateTime m_scannedAt;
    std::vector<int> m_offered;
    ApplicationManagerModelRemoteEntry m_entry;
    QDateTime m_firstExpiry;
    QSet<QString> m_supersededTypes;
};
