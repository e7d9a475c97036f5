/*
 * Answers lookups straight from the entry lists of one rebuild, and sends counts and JSON through
 * a single page object made from those lists. That object sits in a slot behind a shared pointer,
 * so whichever copy of the model fills it, the others find it filled. To reuse work from an
 * earlier model, preparePageJson has to run before any other page output, because pageJson() fills
 * the slot without looking at a predecessor.
 */
#include "model/ApplicationManagerModel.h"

#include "foundation/LazyValue.h"

// The page objects of one model, made once by whichever thread needs them first.
class ApplicationManagerModel::PageJsonSlot {
public:
    LazyValue<ApplicationManagerModelPageJson> pageJson;
};

namespace {

// Shared by the three JSON lookups; what counts as a match is left to each entry type's
// matchesJSON. The result is a copy, independent of the model.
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
    const QList<ApplicationManagerModelRemoteEntry>& remoteEntries, const QList<ApplicationManagerModelProjectEntry>& projectEntries,
    const QDateTime& firstExpiry)
    : m_localEntries(localEntries)
    , m_remoteEntries(remoteEntries)
    , m_projectEntries(projectEntries)
    , m_firstExpiry(firstExpiry)
    , m_pageJson(new PageJsonSlot)
{
}

const ApplicationManagerModelPageJson& ApplicationManagerModel::pageJson() const
{
    // A default-constructed model has no slot, so all such models share this one object made from
    // empty lists.
    static const ApplicationManagerModelPageJson empty({}, {}, {});
    if (!m_pageJson)
        return empty;
    return m_pageJson->pageJson.get([this] { return ApplicationManagerModelPageJson(m_localEntries, m_remoteEntries, m_projectEntries); });
}

void ApplicationManagerModel::preparePageJson(const ApplicationManagerModel& previous) const
{
    if (!m_pageJson)
        return;
    // isMade is asked first so that a predecessor whose page objects were never needed doesn't
    // build them just to be reused; earlier is then null and everything is made afresh.
    const ApplicationManagerModelPageJson* earlier
        = previous.m_pageJson && previous.m_pageJson->pageJson.isMade() ? &previous.pageJson() : nullptr;
    // Called only to fill the slot; the returned object is fetched later through pageJson().
    m_pageJson->pageJson.get(
        [this, earlier] { return ApplicationManagerModelPageJson(m_localEntries, m_remoteEntries, m_projectEntries, earlier); });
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

// On a model not yet prepared, even this count makes the page objects of all entries.
int ApplicationManagerModel::getDefaultUpdatesCount() const { return pageJson().defaultUpdatesCount(); }

// Pending actions and disk size come in with each call and aren't part of what the slot is built
// from, so copies can share it while these change.
QJsonObject ApplicationManagerModel::toJSON(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    return pageJson().toJSON(pendingActions, diskSize);
}

QByteArray ApplicationManagerModel::toJsonText(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    return pageJson().toJsonText(pendingActions, diskSize);
}

PageModelParts ApplicationManagerModel::toParts(ApplicationPendingActions* pendingActions, ApplicationManagerDiskSize* diskSize) const
{
    return pageJson().toParts(pendingActions, diskSize);
}
