/*
 * Picks the first item in list order whose application type matches exactly; without a match the
 * option is empty.
 */
#include "foundation/FileUtils.h"

#include "installed/LocalFeedItem.h"

Option<LocalFeedItem> findVsFeedItem(const QList<LocalFeedItem>& items, const QString& applicationType)
{
    for (const LocalFeedItem& item : items) {
        if (item.getApplicationType() == applicationType)
            return item;
    }
    return optionNoValue();
}
