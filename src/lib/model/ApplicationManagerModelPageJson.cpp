#include "model/ApplicationManagerModelPageJson.h"

#include "foundation/CompactJson.h"
#include "foundation/FileUtils.h"
#include "model/ApplicationManagerDiskSize.h"
#include "model/ApplicationManagerModelJSON.h"
#include "model/ApplicationManagerModelLocalEntry.h"
#include "model/ApplicationManagerModelProjectEntry.h"
#include "model/ApplicationManagerModelRemoteEntry.h"
#include "packages/ApplicationPendingActions.h"

#include <QJsonDocument>
#include <QSet>

namespace {

QByteArray compactText(const QJsonObject& object)
{
    const std::optional<QByteArray> text = CompactJson::text(object);
    return text ? *text : QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

ApplicationManagerModelPageJson::ApplicationManagerModelPageJson(const QList<ApplicationManagerModelLocalEntry>& localEntries,
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries,
    const ApplicationManagerModelPageJson* previous)
{
    static const QString keyMember = QStringLiteral("key");
    QSet<QString> localTypes;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        const LocalFeedItem item = entry.getLocalItem();
        Made made { entry.toJSON(nullptr), {} };
        const QString key = made.object.value(keyMember).toString();
        // Writing an entry's text costs more than making its object anew.
        const auto earlier = previous ? previous->m_madeLocal.constFind(key) : m_madeLocal.constEnd();
        if (previous && earlier != previous->m_madeLocal.constEnd() && earlier->object == made.object)
            made = *earlier;
        else
            made.text.append(compactText(made.object));
        (item.isDetected() ? m_manual : m_local).append(made.object, made.text, item);
        m_madeLocal.insert(key, made);
        localTypes.insert(entry.getApplicationType());
        if (entry.getDefaultUpdateItem(false, nullptr).has_value())
            ++m_defaultUpdatesCount;
    }
    for (const ApplicationManagerModelRemoteEntry& entry : remoteEntries) {
        const auto earlier = previous ? previous->m_madeRemote.constFind(entry.getApplicationType()) : m_madeRemote.constEnd();
        Made made;
        if (previous && earlier != previous->m_madeRemote.constEnd() && earlier->entry.showsTheSameAs(entry))
            made = earlier->made;
        else
            made = { entry.toJSON(nullptr), entry.toJSONText() };
        (localTypes.contains(entry.getApplicationType()) ? m_remoteOther : m_remote).append(made.object, made.text, entry.getRootItem());
        m_madeRemote.insert(entry.getApplicationType(), { entry, made });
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
