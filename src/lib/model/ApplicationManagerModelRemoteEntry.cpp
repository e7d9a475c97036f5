/*
 * Gathers the feed's builds of one tool type, picks the one that represents the tool, and offers
 * them for installing and for the page. Builds come in through includeRemoteItem, then sortItems
 * chooses the root item and orders the list. setPatches covers only the builds present when it is
 * called, so it comes after the last of them. toJSON and toJSONText write the same content in two
 * ways and have to be changed together.
 */
#include "model/ApplicationManagerModelRemoteEntry.h"

#include "foundation/CompactJson.h"
#include "foundation/Version.h"
#include "model/ApplicationManagerModelJSON.h"
#include "packages/ApplicationPackagePatchesGraph.h"
#include "packages/ApplicationPendingActions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

// The first item serves as the root until sortItems chooses one. m_applicationType is already set
// when the body runs, so includeRemoteItem accepts the item.
ApplicationManagerModelRemoteEntry::ApplicationManagerModelRemoteEntry(const RemoteFeedItem& item)
    : m_applicationType(item.getApplicationType())
    , m_rootItem(item)
{
    includeRemoteItem(item);
}

// True means the item was taken; false leaves the entry unchanged, so the caller can offer the
// item elsewhere. Repeated items are not filtered out.
bool ApplicationManagerModelRemoteEntry::includeRemoteItem(const RemoteFeedItem& item)
{
    if (item.getApplicationType() != m_applicationType)
        return false;
    m_remoteItems.append(item);
    return true;
}

void ApplicationManagerModelRemoteEntry::sortItems()
{
    if (m_remoteItems.isEmpty())
        return;
    // Chosen by quality first, while the list is then ordered by version alone, so the root need
    // not be the first of "versions".
    m_rootItem = *std::min_element(m_remoteItems.cbegin(), m_remoteItems.cend(), RemoteFeedItem::compareByQualityAndVersion);
    std::sort(m_remoteItems.begin(), m_remoteItems.end(), RemoteFeedItem::compareByVersion);
}

void ApplicationManagerModelRemoteEntry::markInstalledBuild(const QString& build) { m_installedBuilds.insert(build); }

// Takes the lowest quality order among the builds newer than the given one; on equal order the
// first in the list stays. With 5.0 installed and builds 5.1 of order 2, 5.2 of order 1 and 5.3 of
// order 1, the candidate goes from 5.1 to 5.2 and 5.3 is passed over.
std::optional<RemoteFeedItem> ApplicationManagerModelRemoteEntry::findReinstallItem(const QString& build) const
{
    const Version installed(build);
    std::optional<RemoteFeedItem> candidate;
    for (const RemoteFeedItem& item : m_remoteItems) {
        if (candidate.has_value() && candidate->qualityOrder() <= item.qualityOrder())
            continue;
        if (installed < Version(item.getBuild()))
            candidate = item;
    }
    if (!candidate.has_value() || !candidate->isValid())
        return std::nullopt;
    return candidate;
}

// A build without a chain gets no record, which findInstallItem turns into an install item without
// patches.
void ApplicationManagerModelRemoteEntry::setPatches(const ApplicationPackagePatchesGraph* graph)
{
    if (graph == nullptr)
        return;
    for (const RemoteFeedItem& item : qAsConst(m_remoteItems)) {
        const std::optional<InstallPatchSequence> chain = graph->select(item);
        if (chain.has_value())
            m_patches.insert(item.getBuild(), *chain);
    }
}

std::optional<InstallItem> ApplicationManagerModelRemoteEntry::findInstallItem(
    const LocalChannel& channel, const RemoteFeedItem& item) const
{
    const auto chain = m_patches.constFind(item.getBuild());
    if (chain == m_patches.constEnd())
        return InstallItem(channel, item, std::nullopt);
    return InstallItem(channel, item, chain.value());
}

// The page's object only identifies the build; the install item is made from the entry's own feed
// item. An object that cannot be read, or a build not in the list, gives nothing.
std::optional<InstallItem> ApplicationManagerModelRemoteEntry::findInstallItem(
    const LocalChannel& channel, const QJsonObject& pageItem) const
{
    const std::optional<RemoteFeedItem> wanted = ApplicationManagerModelJSON::readRemoteFeedItemJSON(pageItem);
    if (!wanted.has_value())
        return std::nullopt;
    for (const RemoteFeedItem& item : m_remoteItems) {
        if (item.isEqualByID(*wanted))
            return findInstallItem(channel, item);
    }
    return std::nullopt;
}

bool ApplicationManagerModelRemoteEntry::matchesJSON(const QJsonObject& tool) const
{
    // A missing "isInstalled" counts as true, so the page's object must say false outright to
    // match a remote entry.
    return !tool.value(QStringLiteral("isInstalled")).toBool(true)
        && tool.value(QStringLiteral("application_type")).toString() == m_applicationType;
}

// The lower order value comes first; name and version decide only between equal values.
bool ApplicationManagerModelRemoteEntry::compareForFeed(
    const ApplicationManagerModelRemoteEntry& a, const ApplicationManagerModelRemoteEntry& b)
{
    const int orderA = a.m_rootItem.orderValue();
    const int orderB = b.m_rootItem.orderValue();
    if (orderA != orderB)
        return orderA < orderB;
    return RemoteFeedItem::compareByNameAndVersion(a.m_rootItem, b.m_rootItem);
}

// Holds every member but "stable" and "versions", which toJSON and toJSONText each add in their
// own way.
QJsonObject ApplicationManagerModelRemoteEntry::headJSON(ApplicationPendingActions* pendingActions) const
{
    QJsonObject object = ApplicationManagerModelJSON::generateFeedItem(m_rootItem);
    object.insert(QStringLiteral("key"), QStringLiteral("new-") + m_rootItem.getApplicationType());
    object.insert(QStringLiteral("isInstalled"), false);
    object.insert(QStringLiteral("name"), m_rootItem.getPresentableFullName());
    if (pendingActions != nullptr)
        ApplicationManagerModelJSON::generateProgressInfo(pendingActions->isUnderProgress(m_rootItem), &object);
    object.insert(QStringLiteral("application_type"), m_rootItem.getApplicationType());
    if (!m_installedBuilds.isEmpty()) {
        // Sorted, so that equal entries give equal objects.
        QStringList builds = m_installedBuilds.values();
        builds.sort();
        object.insert(QStringLiteral("installed_builds"), QJsonArray::fromStringList(builds));
    }
    return object;
}

// The lowest quality order present wins, whatever it is: with orders 3 and 2, the build of order 2
// is taken. Validity is checked only on the winner, so an invalid one gives nothing instead of the
// next best.
std::optional<RemoteFeedItem> ApplicationManagerModelRemoteEntry::stableItem() const
{
    std::optional<RemoteFeedItem> stable;
    for (const RemoteFeedItem& item : m_remoteItems) {
        if (!stable.has_value() || item.qualityOrder() < stable->qualityOrder())
            stable = item;
    }
    if (stable.has_value() && stable->isValid())
        return stable;
    return std::nullopt;
}

QJsonObject ApplicationManagerModelRemoteEntry::toJSON(ApplicationPendingActions* pendingActions) const
{
    QJsonObject object = headJSON(pendingActions);
    QJsonArray versions;
    for (const RemoteFeedItem& item : m_remoteItems)
        versions.append(ApplicationManagerModelJSON::generateFeedItem(item));
    object.insert(QStringLiteral("versions"), versions);
    const std::optional<RemoteFeedItem> stable = stableItem();
    if (stable.has_value())
        object.insert(QStringLiteral("stable"), ApplicationManagerModelJSON::generateFeedItem(*stable));
    return object;
}

// Continues the head's text by hand. The head {"key":"new-X"} loses its brace, then gains the
// stable build, if any, and the versions, and "]}" closes both the array and the object. Progress
// is left out, as in toJSON(nullptr).
JsonTextPieces ApplicationManagerModelRemoteEntry::toJSONText() const
{
    static const QByteArray stableKey = QByteArrayLiteral(",\"stable\":");
    static const QByteArray versionsKey = QByteArrayLiteral(",\"versions\":[");
    static const QByteArray comma = QByteArrayLiteral(",");
    static const QByteArray end = QByteArrayLiteral("]}");
    // For n builds this is 1 + 4 + 2 pieces and 4n - 1 more, as n builds need one comma fewer,
    // which makes 4n + 6.
    JsonTextPieces text;
    // The head, the stable build (three pieces and its key), the versions'
    // key and end, and three pieces and a comma per build.
    text.reserve(4 * m_remoteItems.size() + 6);
    const QJsonObject headObject = headJSON(nullptr);
    const std::optional<QByteArray> compactHead = CompactJson::text(headObject);
    QByteArray head = compactHead ? *compactHead : QJsonDocument(headObject).toJson(QJsonDocument::Compact);
    head.chop(1); // the closing brace; the head is never empty
    text.append(head);
    const std::optional<RemoteFeedItem> stable = stableItem();
    if (stable.has_value()) {
        text.append(stableKey);
        ApplicationManagerModelJSON::appendFeedItemText(*stable, &text);
    }
    text.append(versionsKey);
    for (int i = 0; i < m_remoteItems.size(); ++i) {
        // The comma goes before each build but the first, so an empty list still gives a valid
        // "versions":[].
        if (i > 0)
            text.append(comma);
        ApplicationManagerModelJSON::appendFeedItemText(m_remoteItems.at(i), &text);
    }
    text.append(end);
    return text;
}

// Compares the members the JSON is made from, without making it. m_patches is left out because the
// page does not show it. A new member that reaches the JSON must be compared here too, or
// ApplicationManagerModelPageJson would go on showing the earlier model's row.
bool ApplicationManagerModelRemoteEntry::showsTheSameAs(const ApplicationManagerModelRemoteEntry& other) const
{
    return m_applicationType == other.m_applicationType && m_rootItem == other.m_rootItem && m_remoteItems == other.m_remoteItems
        && m_installedBuilds == other.m_installedBuilds;
}

// Equality means the same page object, so entries that differ only in patches are equal. It makes
// both objects in full, which costs more than showsTheSameAs.
bool ApplicationManagerModelRemoteEntry::operator==(const ApplicationManagerModelRemoteEntry& other) const
{
    return toJSON(nullptr) == other.toJSON(nullptr);
}
