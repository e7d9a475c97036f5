#include "model/ApplicationFilter.h"

ApplicationFilter::ApplicationFilter(QObject* parent)
    : QObject(parent)
{
}

bool ApplicationFilter::accept(const QString& applicationType) { return acceptImpl(applicationType); }

bool ApplicationFilter::accept(const LocalFeedItem& item) { return acceptImpl(item.getApplicationType()); }

bool ApplicationFilter::accept(const RemoteFeedItem& item) { return acceptImpl(item.getApplicationType()); }

bool ApplicationFilter::accept(const RemotePatchItem& item) { return acceptImpl(item.getApplicationType()); }

template <typename Item> QList<Item> ApplicationFilter::acceptedOf(const QList<Item>& items)
{
    QList<Item> accepted;
    accepted.reserve(items.size());
    for (const Item& item : items) {
        if (acceptImpl(item.getApplicationType()))
            accepted.append(item);
    }
    return accepted;
}

QList<LocalFeedItem> ApplicationFilter::filter(const QList<LocalFeedItem>& items) { return acceptedOf(items); }

QList<RemoteFeedItem> ApplicationFilter::filter(const QList<RemoteFeedItem>& items) { return acceptedOf(items); }

QList<RemotePatchItem> ApplicationFilter::filter(const QList<RemotePatchItem>& items) { return acceptedOf(items); }
