#pragma once

#include "feeds/RemoteFeedItem.h"
#include "feeds/RemotePatchItem.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QObject>
#include <QString>

// Decides, by application type alone, whether a tool may appear in the model.
// Subclasses decide only through acceptImpl; the item and list forms below
// all come down to it.
class ApplicationFilter : public QObject {
    Q_OBJECT
public:
    explicit ApplicationFilter(QObject* parent);

    virtual bool acceptImpl(const QString& applicationType) = 0;

    bool accept(const QString& applicationType);
    bool accept(const LocalFeedItem& item);
    bool accept(const RemoteFeedItem& item);
    bool accept(const RemotePatchItem& item);

    // Copies of the accepted items, in the order given.
    QList<LocalFeedItem> filter(const QList<LocalFeedItem>& items);
    QList<RemoteFeedItem> filter(const QList<RemoteFeedItem>& items);
    QList<RemotePatchItem> filter(const QList<RemotePatchItem>& items);

private:
    template <typename Item> QList<Item> acceptedOf(const QList<Item>& items);
};
