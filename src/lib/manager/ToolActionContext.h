#pragma once

#include "foundation/Result.h"
#include <optional>

#include <QList>
#include <QString>

#include <functional>

class ActionProgress;
class ApplicationHandler;
class ApplicationManagerModelHolder;
class ApplicationManagerModelLocalEntry;
class ApplicationPendingActions;
class LocalFeedItem;
class Notifications;
class QJsonObject;
class QObject;
class RemoteFeedItem;

// What the actions on one tool share: the current model to find the tool
// in, the pending actions that claim its channel, and the notifications that
// tell the user when either fails.
class ToolActionContext {
public:
    using Hook = std::function<Result<void>(ApplicationHandler*)>;

    ToolActionContext() = default;
    ToolActionContext(ApplicationManagerModelHolder* modelHolder, ApplicationPendingActions* pendingActions, Notifications* notifications);

    ApplicationManagerModelHolder* modelHolder() const { return m_modelHolder; }
    ApplicationPendingActions* pendingActions() const { return m_pendingActions; }
    Notifications* notifications() const { return m_notifications; }

    // The local entry of the current model for the page's tool object; tells
    // the user "Item not found" when there is none.
    std::optional<ApplicationManagerModelLocalEntry> findLocalEntryOrTell(const QJsonObject& tool) const;
    static std::optional<ApplicationManagerModelLocalEntry> findLocalEntryOrTell(
        ApplicationManagerModelHolder* modelHolder, Notifications* notifications, const QJsonObject& tool);
    // Claims the item's channel for a new action shown with the title and
    // runs the action with its progress on a worker; tells the user, with the
    // verb, when another action holds the channel.
    void runClaimedOrTell(
        const LocalFeedItem& item, const QString& title, const QString& verb, const std::function<void(ActionProgress*)>& action) const;
    // Logs and shows that another action holds the channel of the entry.
    void tellBusy(const QString& verb, const RemoteFeedItem& entry) const;

    // "Failed to <verb> <name version>. Another action is running ...".
    static QString busyError(const QString& verb, const RemoteFeedItem& entry);
    // Calls hook on every handler in order, whatever the earlier ones
    // answered; the failures' texts each followed by "; ".
    static Result<void> notifyHandlers(const QList<ApplicationHandler*>& handlers, const Hook& hook);
    // Moves a progress made on a worker to home's thread, whose event loop
    // delivers its cancellation and its deletion.
    static ActionProgress* adopt(ActionProgress* progress, const QObject* home);

private:
    ApplicationManagerModelHolder* m_modelHolder = nullptr;
    ApplicationPendingActions* m_pendingActions = nullptr;
    Notifications* m_notifications = nullptr;
};
