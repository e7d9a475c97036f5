/*
 * Looks up the tool that an action is for, claims its channel and moves the work to a worker
 * thread, with a message to the user when the lookup or the claim fails. The claim is made on the
 * calling thread and its progress object is then handed to the action. The static helpers need no
 * context object and serve callers that hold their own pointers.
 */
#include "manager/ToolActionContext.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/Notifications.h"
#include "foundation/WorkerThread.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"
#include "packages/ApplicationHandler.h"
#include "packages/ApplicationPendingActions.h"

#include <QDebug>
#include <QJsonObject>

ToolActionContext::ToolActionContext(
    ApplicationManagerModelHolder* modelHolder, ApplicationPendingActions* pendingActions, Notifications* notifications)
    : m_modelHolder(modelHolder)
    , m_pendingActions(pendingActions)
    , m_notifications(notifications)
{
}

std::optional<ApplicationManagerModelLocalEntry> ToolActionContext::findLocalEntryOrTell(const QJsonObject& tool) const
{
    return findLocalEntryOrTell(m_modelHolder, m_notifications, tool);
}

std::optional<ApplicationManagerModelLocalEntry> ToolActionContext::findLocalEntryOrTell(
    ApplicationManagerModelHolder* modelHolder, Notifications* notifications, const QJsonObject& tool)
{
    const std::optional<ApplicationManagerModelLocalEntry> entry = modelHolder->modelCopy().findLocalEntry(tool);
    if (!entry.has_value())
        notifications->showErrorMessage(QStringLiteral("Item not found"));
    return entry;
}

void ToolActionContext::runClaimedOrTell(
    const LocalFeedItem& item, const QString& title, const QString& verb, const std::function<void(ActionProgress*)>& action) const
{
    // Claimed before the worker is started, so a second request for the same channel is refused
    // here and does not race with the first one's thread.
    const std::optional<ActionProgress*> claimed = m_pendingActions->subscribe(item, title, ActionProgress::INDETERMINATE, true);
    if (!claimed.has_value()) {
        tellBusy(verb, item.getFeedItem());
        return;
    }
    ActionProgress* progress = *claimed;
    // The action is captured by copy because this call may return before the worker runs it.
    // Nothing here deletes the progress: ending it is left to the action.
    WorkerThread::runInThread([action, progress] { action(progress); });
}

void ToolActionContext::tellBusy(const QString& verb, const RemoteFeedItem& entry) const
{
    const QString error = busyError(verb, entry);
    qCritical().noquote() << error;
    m_notifications->showErrorMessage(error);
}

QString ToolActionContext::busyError(const QString& verb, const RemoteFeedItem& entry)
{
    return QStringLiteral("Failed to ") + verb + QLatin1Char(' ') + entry.getPresentableFullNameAndVersion()
        + QStringLiteral(". Another action is running for the same channel and application.");
}

Result<void> ToolActionContext::notifyHandlers(const QList<ApplicationHandler*>& handlers, const Hook& hook)
{
    // Two failures "disk full" and "no access" give "disk full; no access; ". The separator is
    // added even to an empty error text, so a failure without words still makes the result an
    // error.
    QString errors;
    for (ApplicationHandler* handler : handlers) {
        const Result<void> result = hook(handler);
        if (!result.ok)
            errors += result.error + QStringLiteral("; ");
    }
    if (!errors.isEmpty())
        return errorResult(errors);
    return valueResult();
}

ActionProgress* ToolActionContext::adopt(ActionProgress* progress, const QObject* home)
{
    // Qt lets an object be pushed only from the thread it lives in, so this has to be called on
    // the worker that made the progress.
    if (progress->thread() != home->thread())
        progress->moveToThread(home->thread());
    return progress;
}
