/*
 * Runs one hook over the install handlers and gathers their failures, and uses that to refresh the
 * desktop links of the installed tools. bulkUpdateOSLinks reads the installed builds from the
 * registry, claims each build's channel as a pending action, sends onApplicationRefresh through
 * notifyApplication and then gives the claim up. A build whose channel is busy is passed over.
 */
#include "manager/ApplicationManager.h"

#include "desktop/OSLinks.h"
#include "foundation/ActionProgress.h"
#include "install/ApplicationHandler.h"
#include "install/ApplicationPendingActions.h"
#include "install/LocalApplications.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"

#include <QDebug>

Result<void> ApplicationManager::notifyApplication(const Hook& hook)
{
    QString errors;
    for (ApplicationHandler* handler : m_handlers) {
        const Result<void> result = hook(handler);
        // The separator is added even after an empty error text, so a failure without a message
        // still makes the whole call fail. Failures "a" and "b" give "a; b; ", and an empty
        // handler list counts as success.
        if (!result.ok)
            errors += result.error + QStringLiteral("; ");
    }
    if (!errors.isEmpty())
        return errorResult(errors);
    return valueResult();
}

void ApplicationManager::bulkUpdateOSLinks()
{
    if (m_osLinks)
        m_osLinks->cleanupOsLinks();
    // The registry, not the model: right after a move of the install tree the
    // model still holds the old paths.
    const QList<LocalFeedItem> items = m_localApplications->getLocalInstalledFeed();
    if (items.isEmpty())
        return;
    qInfo() << "Updating local application links: ";
    for (const LocalFeedItem& item : items) {
        const std::optional<ActionProgress*> claimed
            = m_pendingActions->subscribe(item, QStringLiteral("Generating OS Links\u2026"), ActionProgress::HIDDEN, true);
        if (!claimed.has_value()) {
            // Another action owns the channel and calls the hooks itself when it ends.
            qCritical().noquote() << "Failed to lock " + item.toDebugString() + " to update application links";
            continue;
        }
        qDebug() << "Activating" << item.getApplicationDir();
        const Result<void> refreshed
            = notifyApplication([&item](ApplicationHandler* handler) { return handler->onApplicationRefresh(item); });
        qDebug() << "[update symlinks] Creating link for actual application " << item;
        // A failure stays with its build: it is logged, the claim still ends, and the next build
        // gets its turn.
        if (!refreshed.ok)
            qCritical() << "[update symlinks]   failed. " << item << refreshed.error;
        qDebug() << "PendingActions finish OS Links";
        (*claimed)->deleteLater();
    }
    qInfo() << "All links were updated";
}
