/*
 * Turns a verdict on an application type into checks of single items and whole lists. The accept
 * overloads read the item's type and pass it to the subclass's acceptImpl; the filter overloads
 * share acceptedOf, which asks acceptImpl itself and keeps the given order.
 */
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
    // A feed lists the builds of a type together: each run of one type is
    // decided once. Where nothing is dropped, the list given is returned
    // itself, shared instead of copied item by item.
    QString decidedType;
    bool decision = true;
    const auto accepted = [&](const Item& item) {
        const QString type = item.getApplicationType();
        // A null string equals an empty one in Qt, so without the null check a first item with an
        // empty type would pass on the initial true, undecided.
        if (type != decidedType || decidedType.isNull()) {
            decision = acceptImpl(type);
            decidedType = type;
        }
        return decision;
    };
    int firstDropped = 0;
    while (firstDropped < items.size() && accepted(items.at(firstDropped)))
        ++firstDropped;
    if (firstDropped == items.size())
        return items;
    QList<Item> kept;
    kept.reserve(items.size() - 1);
    for (int i = 0; i < firstDropped; ++i)
        kept.append(items.at(i));
    // Types A, A, B, A with B rejected: the scan above stops at 2, items 0 and 1 are copied, and
    // item 3 is decided anew because B ended the run.
    for (int i = firstDropped + 1; i < items.size(); ++i) {
        if (accepted(items.at(i)))
            kept.append(items.at(i));
    }
    return kept;
}

QList<LocalFeedItem> ApplicationFilter::filter(const QList<LocalFeedItem>& items) { return acceptedOf(items); }

QList<RemoteFeedItem> ApplicationFilter::filter(const QList<RemoteFeedItem>& items) { return acceptedOf(items); }

QList<RemotePatchItem> ApplicationFilter::filter(const QList<RemotePatchItem>& items) { return acceptedOf(items); }
