#include "model/ApplicationManagerModel.h"

#include "foundation/FileUtils.h"
#include "install/ApplicationPendingActions.h"
#include "manager/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModelJSON.h"

#include <QJsonArray>
#include <QSet>

namespace {

template <typename Entry, typename Key> Option<Entry> findFirstMatch(const QList<Entry>& entries, const Key& key)
{
    for (const Entry& entry : entries) {
        if (entry.matchesJSON(key))
            return entry;
    }
    return optionNoValue();
}

} // namespace

ApplicationManagerModel::ApplicationManagerModel(const QList<ApplicationManagerModelLocalEntry>& localEntries,
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries)
    : localEntries(localEntries)
    , remoteEntries(remoteEntries)
    , projectEntries(projectEntries)
{
}

QList<LocalFeedItem> ApplicationManagerModel::getLocalItems() const
{
    QList<LocalFeedItem> items;
    items.reserve(localEntries.size());
    for (const ApplicationManagerModelLocalEntry& entry : localEntries)
        items.append(entry.getLocalItem());
    return items;
}

Option<ApplicationManagerModelLocalEntry> ApplicationManagerModel::findLocalEntry(
    const QString& applicationType, const QString& channelId) const
{
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        if (entry.getApplicationType() == applicationType && entry.getChannelId() == channelId)
            return entry;
    }
    return optionNoValue();
}

Option<ApplicationManagerModelLocalEntry> ApplicationManagerModel::findLocalEntry(const QJsonObject& tool) const
{
    return findFirstMatch(localEntries, tool);
}

Option<ApplicationManagerModelRemoteEntry> ApplicationManagerModel::findRemoteEntry(const QJsonObject& tool) const
{
    return findFirstMatch(remoteEntries, tool);
}

Option<ApplicationManagerModelProjectEntry> ApplicationManagerModel::findProjectEntry(const QJsonObject& project) const
{
    return findFirstMatch(projectEntries, project);
}

int ApplicationManagerModel::getDefaultUpdatesCount() const
{
    int count = 0;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        if (entry.getDefaultUpdateItem(false, nullptr).present)
            ++count;
    }
    return count;
}

QJsonObject ApplicationManagerModel::toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    QJsonObject defaultUpdates { { QStringLiteral("count"), getDefaultUpdatesCount() } };
    bool isRemoving = false;
    if (pendingActions != nullptr) {
        ApplicationManagerModelJSON::generateProgressInfo(pendingActions->isUnderUpdateAllProgress(), &defaultUpdates);
        isRemoving = pendingActions->isUnderPugreOldVersionsProgress().present;
    }
    const QJsonObject oldVersions {
        { QStringLiteral("size"), diskSize != nullptr ? diskSize->getFormattedSize() : humanFileSize(0, 1) },
        { QStringLiteral("is_removing"), isRemoving },
    };

    QJsonArray local;
    QJsonArray manual;
    QSet<QString> localTypes;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        (entry.getLocalItem().isDetected() ? manual : local).append(entry.toJSON(pendingActions));
        localTypes.insert(entry.getApplicationType());
    }
    QJsonArray remote;
    QJsonArray remoteOther;
    for (const ApplicationManagerModelRemoteEntry& entry : remoteEntries)
        (localTypes.contains(entry.getApplicationType()) ? remoteOther : remote).append(entry.toJSON(pendingActions));
    QJsonArray projects;
    for (const ApplicationManagerModelProjectEntry& entry : projectEntries)
        projects.append(entry.toJSON(pendingActions));

    return QJsonObject {
        { QStringLiteral("default_updates"), defaultUpdates },
        { QStringLiteral("old_versions"), oldVersions },
        { QStringLiteral("local"), local },
        { QStringLiteral("manual"), manual },
        { QStringLiteral("remote"), remote },
        { QStringLiteral("remote_other"), remoteOther },
        { QStringLiteral("projects"), projects },
    };
}
