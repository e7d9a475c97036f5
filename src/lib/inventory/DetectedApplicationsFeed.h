#pragma once

#include "foundation/Result.h"
#include "inventory/KnownProducts.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QMutex>
#include <QObject>

class RemoteApplicationsAccess;

// The tools of the maker that the user installed without the program, found
// afresh on every call with the scanner of the running system. What the feed
// tells of the products is learnt again only when the feed list changed.
class DetectedApplicationsFeed : public QObject {
    Q_OBJECT
public:
    DetectedApplicationsFeed(RemoteApplicationsAccess* remoteApplications, QObject* parent = nullptr);

    // Never fails; blocks for the whole scan, so callers run it on workers.
    Result<QList<LocalFeedItem>> detectedItems();

private:
    // The products of this feed list, learnt now or on an earlier call.
    KnownProducts productsOf(const QList<RemoteFeedItem>& feed);

    RemoteApplicationsAccess* const m_remoteApplications;
    QMutex m_productsLock;
    // The list the products were learnt from, held so that its data stays
    // where it is: a list sharing that data is the same list.
    QList<RemoteFeedItem> m_learntFrom;
    KnownProducts m_products;
};
