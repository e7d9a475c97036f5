#include "model/ApplicationManagerModelPageJson.h"

#include "foundation/FileUtils.h"
#include "install/ApplicationPendingActions.h"
#include "manager/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModelJSON.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "model/ApplicationManagerModelProjectEntry.h"
#include "model/ApplicationManagerModelRemoteEntry.h"

#include <QSet>

ApplicationManagerModelPageJson::ApplicationManagerModelPageJson(const QList<ApplicationManagerModelLocalEntry>& localEntries,
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries)
{
    QSet<QString> localTypes;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        const LocalFeedItem item = entry.getLocalItem();
        (item.isDetected() ? m_manual : m_local).append(entry.toJSON(nullptr), item);
        localTypes.insert(entry.getApplicationType());
        if (entry.getDefaultUpdateItem(false, nullptr).present)
            ++m_defaultUpdatesCount;
    }
    for (const ApplicationManagerModelRemoteEntry& entry : remoteEntries)
        (localTypes.contains(entry.getApplicationType()) ? m_remoteOther : m_remote).append(entry.toJSON(nullptr), entry.getRootItem());
    for (const ApplicationManagerModelProjectEntry& entry : projectEntries)
        m_projects.append(entry.toJSON(nullptr));
}

template <typename Item>
QJsonArray ApplicationManagerModelPageJson::Rows<Item>::withProgress(ApplicationPendingActions* pendingActions) const
{
    if (pendingActions == nullptr)
        return objects;
    QJsonArray result = objects;
    for (int i = 0; i < items.size(); ++i) {
        const Option<PendingActionState> state = pendingActions->isUnderProgress(items.at(i));
        if (!state.present)
            continue;
        QJsonObject object = result.at(i).toObject();
        ApplicationManagerModelJSON::generateProgressInfo(state, &object);
        result.replace(i, object);
    }
    return result;
}

QJsonObject ApplicationManagerModelPageJson::toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    QJsonObject defaultUpdates { { QStringLiteral("count"), m_defaultUpdatesCount } };
    bool isRemoving = false;
    if (pendingActions != nullptr) {
        ApplicationManagerModelJSON::generateProgressInfo(pendingActions->isUnderUpdateAllProgress(), &defaultUpdates);
        isRemoving = pendingActions->isUnderPugreOldVersionsProgress().present;
    }
    const QJsonObject oldVersions {
        { QStringLiteral("size"), diskSize != nullptr ? diskSize->getFormattedSize() : humanFileSize(0, 1) },
        { QStringLiteral("is_removing"), isRemoving },
    };
    return QJsonObject {
        { QStringLiteral("default_updates"), defaultUpdates },
        { QStringLiteral("old_versions"), oldVersions },
        { QStringLiteral("local"), m_local.withProgress(pendingActions) },
        { QStringLiteral("manual"), m_manual.withProgress(pendingActions) },
        { QStringLiteral("remote"), m_remote.withProgress(pendingActions) },
        { QStringLiteral("remote_other"), m_remoteOther.withProgress(pendingActions) },
        { QStringLiteral("projects"), m_projects },
    };
}
