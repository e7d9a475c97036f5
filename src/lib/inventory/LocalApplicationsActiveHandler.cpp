/*
 * Turns install, update, rollback and removal events into changes of a channel's history. The
 * activations pass through record(), which stamps them with the current time;
 * sortByRecentActivity() asks the same holder for the history that orders the builds.
 */
#include "inventory/LocalApplicationsActiveHandler.h"

#include "inventory/InstallationHistoryEntry.h"
#include "inventory/LocalApplicationsHistory.h"
#include "inventory/LocalApplicationsHistoryHolder.h"

#include <QDateTime>

LocalApplicationsActiveHandler::LocalApplicationsActiveHandler(ChannelSettings* channelSettings, LocalApplicationsHistoryHolder* holder)
    : m_channelSettings(channelSettings)
    , m_holder(holder)
{
}

Result<void> LocalApplicationsActiveHandler::record(const LocalFeedItem& item, const QString& action)
{
    m_holder->getHistory(item.getChannel())->addHistoryEntry(item, action, QDateTime::currentDateTime());
    return valueResult();
}

Result<void> LocalApplicationsActiveHandler::onAppInstalled(const LocalFeedItem& item)
{
    return record(item, InstallationHistoryEntry::INSTALL);
}

Result<void> LocalApplicationsActiveHandler::onAppUpdate(const LocalFeedItem& item)
{
    return record(item, InstallationHistoryEntry::UPDATE);
}

// The flag chooses only the action text that is stored; the target is recorded either way.
Result<void> LocalApplicationsActiveHandler::onAppRollback(const LocalFeedItem& current, const LocalFeedItem& target, bool isRollback)
{
    Q_UNUSED(current)
    return record(target, isRollback ? InstallationHistoryEntry::ROLLBACK : InstallationHistoryEntry::DOWNGRADE);
}

// The item only names the channel here: the holder's entry goes for the whole channel, not for one
// build.
Result<void> LocalApplicationsActiveHandler::onAppRemoved(const LocalFeedItem& item)
{
    m_holder->deleteEntry(item.getChannel());
    return valueResult();
}

QList<LocalFeedItem> LocalApplicationsActiveHandler::sortByRecentActivity(const QList<LocalFeedItem>& builds) const
{
    // The first build's channel picks the history for the whole list, so the list must not be
    // empty at that point.
    if (builds.isEmpty())
        return builds;
    return m_holder->getHistory(builds.first().getChannel())->sortDiskItems(builds);
}
