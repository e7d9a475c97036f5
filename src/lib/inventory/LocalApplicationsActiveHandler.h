#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QList>

class ChannelSettings;
class LocalApplicationsHistoryHolder;

// Records into each channel's history which build became active after an
// install, update, rollback or downgrade, and forgets a removed channel.
class LocalApplicationsActiveHandler {
public:
    LocalApplicationsActiveHandler(ChannelSettings* channelSettings, LocalApplicationsHistoryHolder* holder);

    // Each always succeeds: a history that cannot be written must not fail
    // the action that has already happened.
    Result<void> onAppInstalled(const LocalFeedItem& item);
    Result<void> onAppUpdate(const LocalFeedItem& item);
    // Records the target only; the build being left stays below it.
    Result<void> onAppRollback(const LocalFeedItem& current, const LocalFeedItem& target, bool isRollback);
    Result<void> onAppRemoved(const LocalFeedItem& item);

    // Builds of one channel, the most recently active first (the history's
    // order); builds the history does not know go last.
    QList<LocalFeedItem> sortByRecentActivity(const QList<LocalFeedItem>& builds) const;

private:
    Result<void> record(const LocalFeedItem& item, const QString& action);

    // Borrowed beside the holder; the history operations do not read it.
    ChannelSettings* m_channelSettings;
    LocalApplicationsHistoryHolder* m_holder;
};
