#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QList>
#include <QString>

#include <functional>

class ActionProgress;

// Removes old builds one by one, passing over the protected ones (the active
// build and the one kept for instant rollback). One failed build does not
// stop the others; the failures are reported together.
class ApplicationCleanUpAction {
public:
    ApplicationCleanUpAction(const QList<LocalFeedItem>& items, const QList<QString>& protectedDirectories,
        const std::function<void(const LocalFeedItem&)>& onRemoved, ActionProgress* progress);

    Result<void> start();

private:
    bool isProtected(const LocalFeedItem& item) const;

    const QList<LocalFeedItem> m_items;
    ActionProgress* const m_progress;
    QList<QString> m_protectedDirectories;
    const std::function<void(const LocalFeedItem&)> m_onRemoved;
};
