/*
 * Turns a model's entries into the page's JSON, as an object through toJSON or as text through
 * toParts, whose pieces toJsonText joins. The constructor sorts the entries into row groups and
 * keeps what it made in two hashes, from which the next model's constructor can take unchanged
 * rows. Later calls work on copies of those rows and leave the stored ones without progress. The
 * object and the text are assembled separately, so a member added to one has to be added to the
 * other.
 */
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

// Qt's own compact writer steps in when CompactJson gives no text, so callers need not handle a
// failure.
QByteArray compactText(const QJsonObject& object)
{
    const std::optional<QByteArray> text = CompactJson::text(object);
    return text ? *text : QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// The local entries have to be walked first: the types they collect decide whether a remote entry
// goes to "remote" or "remote_other". `previous` is read only during construction and the pointer
// is not kept.
ApplicationManagerModelPageJson::ApplicationManagerModelPageJson(const QList<ApplicationManagerModelLocalEntry>& localEntries,
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries,
    const ApplicationManagerModelPageJson* previous)
{
    static const QString keyMember = QStringLiteral("key");
    QSet<QString> localTypes;
    for (const ApplicationManagerModelLocalEntry& entry : localEntries) {
        const LocalFeedItem item = entry.getLocalItem();
        // Made without progress, because the stored object is compared with the next model's and
        // progress is laid over it per request.
        Made made { entry.toJSON(nullptr), {} };
        const QString key = made.object.value(keyMember).toString();
        // Writing an entry's text costs more than making its object anew.
        const auto earlier = previous ? previous->m_madeLocal.constFind(key) : m_madeLocal.constEnd();
        // The key alone is not enough, since a channel keeps it when its settings or updates
        // change; the whole object must be equal before the old text is reused. Testing `previous`
        // first also keeps iterators of two different hashes from being compared.
        if (previous && earlier != previous->m_madeLocal.constEnd() && earlier->object == made.object)
            made = *earlier;
        else
            made.text.append(compactText(made.object));
        (item.isDetected() ? m_manual : m_local).append(made.object, made.text, item);
        // Stored even when taken over, so that the next model can reuse it again.
        m_madeLocal.insert(key, made);
        // Detected tools are included, so a tool installed in either way moves its remote entry to
        // "remote_other".
        localTypes.insert(entry.getApplicationType());
        // The same question toJSON asks for "default_update", so the count agrees with the rows
        // that show one; skipped updates do not count.
        if (entry.getDefaultUpdateItem(false, nullptr).has_value())
            ++m_defaultUpdatesCount;
    }
    for (const ApplicationManagerModelRemoteEntry& entry : remoteEntries) {
        const auto earlier = previous ? previous->m_madeRemote.constFind(entry.getApplicationType()) : m_madeRemote.constEnd();
        Made made;
        // Unlike local entries, remote ones are compared before any JSON is made, so a match
        // spares both the object and the text.
        if (previous && earlier != previous->m_madeRemote.constEnd() && earlier->entry.showsTheSameAs(entry))
            made = earlier->made;
        else
            made = { entry.toJSON(nullptr), entry.toJSONText() };
        (localTypes.contains(entry.getApplicationType()) ? m_remoteOther : m_remote).append(made.object, made.text, entry.getRootItem());
        m_madeRemote.insert(entry.getApplicationType(), { entry, made });
    }
    // Projects are made anew for each model, without a look at `previous`.
    for (const ApplicationManagerModelProjectEntry& entry : projectEntries) {
        const QJsonObject object = entry.toJSON(nullptr);
        m_projects.append(object);
        JsonTextPieces text;
        text.append(compactText(object));
        m_projectRows.append({ object.value(keyMember).toString(), text });
    }
}

// Relies on append adding to objects, texts and items together, so that index i means the same row
// in all three.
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
        // QJsonArray::at returns a copy, so the changed object has to be put back with replace.
        // That detaches `result` and leaves the stored objects as they were.
        QJsonObject object = result.at(i).toObject();
        ApplicationManagerModelJSON::generateProgressInfo(state, &object);
        result.replace(i, object);
    }
    return result;
}

// The text counterpart of withProgress. A row with a running action is written again from its
// stored object, since a member cannot be inserted into finished text.
template <typename Item>
QVector<PageModelParts::Row> ApplicationManagerModelPageJson::Rows<Item>::partRows(ApplicationPendingActions* pendingActions) const
{
    if (pendingActions == nullptr)
        return texts;
    QVector<PageModelParts::Row> rows = texts;
    for (int i = 0; i < items.size(); ++i) {
        const std::optional<PendingActionState> state = pendingActions->isUnderProgress(items.at(i));
        if (!state.has_value())
            continue;
        QJsonObject object = objects.at(i).toObject();
        ApplicationManagerModelJSON::generateProgressInfo(state, &object);
        JsonTextPieces text;
        text.append(compactText(object));
        // Only the text changes; the row keeps its key and its place.
        rows[i].text = text;
    }
    return rows;
}

QJsonObject ApplicationManagerModelPageJson::defaultUpdates(ApplicationPendingActions* pendingActions) const
{
    QJsonObject defaultUpdates { { QStringLiteral("count"), m_defaultUpdatesCount } };
    if (pendingActions != nullptr)
        ApplicationManagerModelJSON::generateProgressInfo(pendingActions->isUnderUpdateAllProgress(), &defaultUpdates);
    return defaultUpdates;
}

// Depends on the arguments alone, not on the model's entries, so it is worked out at each call.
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

QByteArray ApplicationManagerModelPageJson::toJsonText(
    ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    return toParts(pendingActions, diskSize).wholeText();
}

// Names in the order Qt's writer puts them (sorted), so the whole text is the
// one of toJSON's object.
PageModelParts ApplicationManagerModelPageJson::toParts(
    ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    PageModelParts parts;
    // Members and lists are each in name order; a new name goes in its sorted place within its
    // group.
    parts.members = {
        { QByteArrayLiteral("default_updates"), compactText(defaultUpdates(pendingActions)) },
        { QByteArrayLiteral("old_versions"), compactText(oldVersions(pendingActions, diskSize)) },
    };
    parts.lists = {
        { QByteArrayLiteral("local"), m_local.partRows(pendingActions) },
        { QByteArrayLiteral("manual"), m_manual.partRows(pendingActions) },
        { QByteArrayLiteral("projects"), m_projectRows },
        { QByteArrayLiteral("remote"), m_remote.partRows(pendingActions) },
        { QByteArrayLiteral("remote_other"), m_remoteOther.partRows(pendingActions) },
    };
    return parts;
}
