#include "model/ApplicationManagerModel.h"

namespace {

template <typename Entry, typename Key> std::optional<Entry> findFirstMatch(const QList<Entry>& entries, const Key& key)
{
    for (const Entry& entry : entries) {
        if (entry.matchesJSON(key))
            return entry;
    }
    return std::nullopt;
}

} // namespace

ApplicationManagerModel::ApplicationManagerModel(const QList<ApplicationManagerModelLocalEntry>& localEntries,
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries)
    : m_localEntries(localEntries)
    , m_remoteEntries(remoteEntries)
    , m_projectEntries(projectEntries)
    , m_pageJson(new ApplicationManagerModelPageJson(localEntries, remoteEntries, projectEntries))
{
}

QList<LocalFeedItem> ApplicationManagerModel::getLocalItems() const
{
    QList<LocalFeedItem> items;
    items.reserve(m_localEntries.size());
    for (const ApplicationManagerModelLocalEntry& entry : m_localEntries)
        items.append(entry.getLocalItem());
    return items;
}

std::optional<ApplicationManagerModelLocalEntry> ApplicationManagerModel::findLocalEntry(
    const QString& applicationType, const QString& channelId) const
{
    for (const ApplicationManagerModelLocalEntry& entry : m_localEntries) {
        if (entry.getApplicationType() == applicationType && entry.getChannelId() == channelId)
            return entry;
    }
    return std::nullopt;
}

std::optional<ApplicationManagerModelLocalEntry> ApplicationManagerModel::findLocalEntry(const QJsonObject& tool) const
{
    return findFirstMatch(m_localEntries, tool);
}

std::optional<ApplicationManagerModelRemoteEntry> ApplicationManagerModel::findRemoteEntry(const QJsonObject& tool) const
{
    return findFirstMatch(m_remoteEntries, tool);
}

std::optional<ApplicationManagerModelProjectEntry> ApplicationManagerModel::findProjectEntry(const QJsonObject& project) const
{
    return findFirstMatch(m_projectEntries, project);
}

int ApplicationManagerModel::getDefaultUpdatesCount() const { return m_pageJson ? m_pageJson->defaultUpdatesCount() : 0; }

QJsonObject ApplicationManagerModel::toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    if (m_pageJson)
        return m_pageJson->toJSON(pendingActions, diskSize);
    return ApplicationManagerModelPageJson({}, {}, {}).toJSON(pendingActions, diskSize);
}

QByteArray ApplicationManagerModel::toJsonText(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    if (m_pageJson)
        return m_pageJson->toJsonText(pendingActions, diskSize);
    return ApplicationManagerModelPageJson({}, {}, {}).toJsonText(pendingActions, diskSize);
}
