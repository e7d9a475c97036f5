/*
 * Searches lists of local feed items by application type: one search returns the first exact
 * match, the other gathers the items whose feed entry says they dominate the type.
 */
#include "inventory/LocalFeedItem.h"

#include <QJsonArray>

std::optional<LocalFeedItem> findVsFeedItem(const QList<LocalFeedItem>& items, const QString& applicationType)
{
    for (const LocalFeedItem& item : items) {
        if (item.getApplicationType() == applicationType)
            return item;
    }
    return std::nullopt;
}

QList<LocalFeedItem> findDominatingActivationItems(const QList<LocalFeedItem>& items, const QString& applicationType)
{
    QList<LocalFeedItem> result;
    for (const LocalFeedItem& item : items) {
        const QJsonArray dominates = item.getFeedItem().getDominates();
        for (const QJsonValue& value : dominates) {
            // Letter case is ignored here, unlike in findVsFeedItem(), and values that are not
            // strings are passed over.
            if (value.isString() && value.toString().compare(applicationType, Qt::CaseInsensitive) == 0)
                result.append(item);
        }
    }
    return result;
}
