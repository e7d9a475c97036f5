#include "model/ApplicationManagerModelPageJson.h"

#include "foundation/FileUtils.h"
#include "install/ApplicationPendingActions.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModelJSON.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "model/ApplicationManagerModelProjectEntry.h"
#include "model/ApplicationManagerModelRemoteEntry.h"

#include <QJsonDocument>
#include <QSet>

namespace {

QByteArray compactText(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

} // namespace

ApplicationManagerModelPageJson::ApplicationManagerModelPageJson(const QList<ApplicationManagerModelLocalEntry>& localEntries,
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries)
{
    QSet<QString> localTypes;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        const LocalFeedItem item = entry.getLocalItem();
        const QJsonObject object = entry.toJSON(nullptr);
        JsonTextPieces text;
        text.append(compactText(object));
        (item.isDetected() ? m_manual : m_local).append(object, text, item);
        localTypes.insert(entry.getApplicationType());
        if (entry.getDefaultUpdateItem(false, nullptr).has_value())
            ++m_defaultUpdatesCount;
    }
    for (const ApplicationManagerModelRemoteEntry& entry : remoteEntries) {
        (localTypes.contains(entry.getApplicationType()) ? m_remoteOther : m_remote)
            .append(entry.toJSON(nullptr), entry.toJSONText(), entry.getRootItem());
    }
    for (const ApplicationManagerModelProjectEntry& entry : projectEntries)
        m_projects.append(entry.toJSON(nullptr));
    m_projectsText = QJsonDocument(m_projects).toJson(QJsonDocument::Compact);
}

template <typename Item>
QJsonArray ApplicationManagerModelPageJson::Rows<Item>::withProgress(ApplicationPendingActions* pendingActions) const
{
    if (pendingActions == nullptr)
        return objects;
    QJsonArray result = objects;
    for (int i = 0; i < items.size(); ++i) {
        const std::optional<PendingActionState> state = pendingActions->isUnderProgress(items.at(i));
        if (!state.has_value())
            continue;
        QJsonObject object = result.at(i).toObject();
        ApplicationManagerModelJSON::generateProgressInfo(state, &object);
        result.replace(i, object);
    }
    return result;
}

template <typename Item>
void ApplicationManagerModelPageJson::Rows<Item>::appendText(ApplicationPendingActions* pendingActions, QByteArray* text) const
{
    text->append('[');
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            text->append(',');
        const std::optional<PendingActionState> state
            = pendingActions != nullptr ? pendingActions->isUnderProgress(items.at(i)) : std::optional<PendingActionState>(std::nullopt);
        if (!state.has_value()) {
            texts.at(i).appendTo(text);
            continue;
        }
        QJsonObject object = objects.at(i).toObject();
        ApplicationManagerModelJSON::generateProgressInfo(state, &object);
        text->append(compactText(object));
    }
    text->append(']');
}

QJsonObject ApplicationManagerModelPageJson::defaultUpdates(ApplicationPendingActions* pendingActions) const
{
    QJsonObject defaultUpdates { { QStringLiteral("count"), m_defaultUpdatesCount } };
    if (pendingActions != nullptr)
        ApplicationManagerModelJSON::generateProgressInfo(pendingActions->isUnderUpdateAllProgress(), &defaultUpdates);
    return defaultUpdates;
}

QJsonObject ApplicationManagerModelPageJson::oldVersions(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize)
{
    const bool isRemoving = pendingActions != nullptr && pendingActions->isUnderPugreOldVersionsProgress().has_value();
    return QJsonObject {
        { QStringLiteral("size"), diskSize != nullptr ? diskSize->getFormattedSize() : humanFileSize(0, 1) },
        { QStringLiteral("is_removing"), isRemoving },
    };
}

QJsonObject ApplicationManagerModelPageJson::toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    return QJsonObject {
        { QStringLiteral("default_updates"), defaultUpdates(pendingActions) },
        { QStringLiteral("old_versions"), oldVersions(pendingActions, diskSize) },
        { QStringLiteral("local"), m_local.withProgress(pendingActions) },
        { QStringLiteral("manual"), m_manual.withProgress(pendingActions) },
        { QStringLiteral("remote"), m_remote.withProgress(pendingActions) },
        { QStringLiteral("remote_other"), m_remoteOther.withProgress(pendingActions) },
        { QStringLiteral("projects"), m_projects },
    };
}

// The members in the order Qt's writer puts them (sorted keys), so the text
// is the one of toJSON's object.
QByteArray ApplicationManagerModelPageJson::toJsonText(
    ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    QByteArray text;
    text.reserve(m_local.textSize + m_manual.textSize + m_remote.textSize + m_remoteOther.textSize + m_projectsText.size() + 1024);
    text.append("{\"default_updates\":");
    text.append(compactText(defaultUpdates(pendingActions)));
    text.append(",\"local\":");
    m_local.appendText(pendingActions, &text);
    text.append(",\"manual\":");
    m_manual.appendText(pendingActions, &text);
    text.append(",\"old_versions\":");
    text.append(compactText(oldVersions(pendingActions, diskSize)));
    text.append(",\"projects\":");
    text.append(m_projectsText);
    text.append(",\"remote\":");
    m_remote.appendText(pendingActions, &text);
    text.append(",\"remote_other\":");
    m_remoteOther.appendText(pendingActions, &text);
    text.append('}');
    return text;
}
