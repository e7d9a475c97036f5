/*
 * Builds the page's JSON object for one installed channel entry. toJSON starts from the object of
 * the active build and lays the entry's own members over it, with insertOpenItems and filterJSON
 * supplying the nested parts. filterQualityOrder gives toJSON and filterJSON the same number for
 * the chosen quality. All of it only reads what the building operations stored, so it belongs
 * after the last of them.
 */
#include "model/ApplicationManagerModelLocalEntry.h"

#include "foundation/FileUtils.h"
#include "model/ApplicationManagerModelJSON.h"
#include "packages/ApplicationPendingActions.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// A missing or non-boolean member counts as false, so an item is public unless it says otherwise.
bool isPrivateOpenItem(const LocalFeedItem& item) { return item.toJson(false).value(QStringLiteral("is_private_open_item")).toBool(false); }

QString customOpenItemName(const LocalFeedItem& item)
{
    return item.toJson(false).value(QStringLiteral("custom_open_item_name")).toString();
}

} // namespace

QJsonObject ApplicationManagerModelLocalEntry::toJSON(ApplicationPendingActions* pendingActions) const
{
    const RemoteFeedItem root = getRootItem();
    QJsonObject object = ApplicationManagerModelJSON::generateLocalItem(m_localItem);
    // For type "X" and channel "ch-0" the key is "local-X-ch-0". ApplicationManagerModelPageJson
    // looks up the previous model's object by it, so it has to stay the same for a channel from
    // model to model.
    object.insert(QStringLiteral("key"), QStringLiteral("local-%1-%2").arg(root.getApplicationType(), m_localItem.getChannelId()));
    object.insert(QStringLiteral("isInstalled"), true);
    if (pendingActions != nullptr)
        ApplicationManagerModelJSON::generateProgressInfo(pendingActions->isUnderProgress(m_localItem), &object);
    object.insert(QStringLiteral("display_path"), getPresentablePath(m_localItem.getInstallDir()));
    object.insert(QStringLiteral("full_path"), m_localItem.getApplicationDir());
    insertOpenItems(&object);

    if (!m_settings.isEmpty())
        object.insert(QStringLiteral("settings"), m_settings);
    object.insert(QStringLiteral("settings_model"), m_settingsModel);

    // No registry is passed, so describing the update allocates no channel. Skipped updates are
    // asked for only when there is no other, so the object never has both "default_update" and
    // "skipped_update".
    const std::optional<InstallItem> update = getDefaultUpdateItem(false, nullptr);
    if (update.has_value()) {
        object.insert(QStringLiteral("default_update"), ApplicationManagerModelJSON::generateInstallItem(*update));
    } else {
        const std::optional<InstallItem> skipped = getDefaultUpdateItem(true, nullptr);
        if (skipped.has_value())
            object.insert(QStringLiteral("skipped_update"), ApplicationManagerModelJSON::generateInstallItem(*skipped));
    }
    QJsonArray skippedList;
    for (const RemoteFeedItem& item : m_skippedUpdates)
        skippedList.append(
            QJsonObject { { QStringLiteral("version"), item.getPresentableVersion() }, { QStringLiteral("build"), item.getBuild() } });
    object.insert(QStringLiteral("skipped_after_last_update"), skippedList);

    // An instant rollback hides the downgrade; the page gets at most one of the two.
    if (m_instantRollbackItem.has_value())
        object.insert(QStringLiteral("instant_rollback"), ApplicationManagerModelJSON::generateLocalItem(*m_instantRollbackItem));
    else if (m_downgradeItem.has_value())
        object.insert(QStringLiteral("downgrade"), ApplicationManagerModelJSON::generateFeedItem(*m_downgradeItem));

    if (isDetected())
        object.insert(QStringLiteral("isDetected"), true);
    else if (m_legacy)
        object.insert(QStringLiteral("isLegacy"), true);

    const bool canBeUninstalled = m_localItem.canBeUninstalled();
    object.insert(QStringLiteral("canBeUninstalled"), canBeUninstalled);
    object.insert(QStringLiteral("promoteUninstall"), m_promoteUninstall && canBeUninstalled);
    // A filter without a quality counts as order 0 here, so a build of any other order then sets
    // the flag.
    if (!m_onlyChannelOfType && root.qualityOrder() != filterQualityOrder())
        object.insert(QStringLiteral("shouldDisambiguate"), true);
    object.insert(QStringLiteral("filter"), filterJSON());
    return object;
}

// Private items count towards the list's size but never become the default. One public item gives
// "default_open_item" alone, two items of any kind give "open_items" alone, and a single private
// item gives neither.
void ApplicationManagerModelLocalEntry::insertOpenItems(QJsonObject* object) const
{
    QJsonArray items;
    QJsonObject customItems;
    std::optional<QJsonObject> defaultItem;
    int position = 0;
    for (const LocalFeedItem& item : m_openItems) {
        QJsonObject itemObject = ApplicationManagerModelJSON::generateLocalItem(item);
        const bool isPrivate = isPrivateOpenItem(item);
        if (isPrivate)
            itemObject.insert(QStringLiteral("is_private_open_item"), true);
        // The number is the item's place in m_openItems, private items included. It must be set
        // before the object is copied below, so that the default and custom copies carry the same
        // key as the list.
        itemObject.insert(QStringLiteral("key"), QStringLiteral("open-feed-item-%1").arg(position++));
        items.append(itemObject);
        if (!isPrivate && !defaultItem.has_value())
            defaultItem = itemObject;
        // Of two items with the same custom name, the later one replaces the earlier.
        const QString customName = customOpenItemName(item);
        if (!customName.isEmpty())
            customItems.insert(customName, itemObject);
    }
    object->insert(QStringLiteral("custom_open_items"), customItems);
    if (defaultItem.has_value() && items.size() < 2)
        object->insert(QStringLiteral("default_open_item"), *defaultItem);
    if (items.size() > 1)
        object->insert(QStringLiteral("open_items"), items);
}

// Without a quality the answer is 0, so filterJSON then marks a level of order 0, if there is one,
// as selected.
int ApplicationManagerModelLocalEntry::filterQualityOrder() const
{
    const std::optional<ApplicationQuality> quality = m_filter.quality();
    return quality.has_value() ? quality->getQualityOrder() : 0;
}

QJsonObject ApplicationManagerModelLocalEntry::filterJSON() const
{
    const int selectedOrder = filterQualityOrder();
    QJsonObject quality;
    if (m_filter.quality().has_value())
        quality.insert(QStringLiteral("selected"), QJsonObject { { QStringLiteral("item"), m_filter.quality()->toJson() } });

    // QHash gives its keys in no fixed order. Sorting them lets equal entries give equal arrays,
    // which the comparison with the previous model's object relies on.
    QList<int> orders = m_qualityLevels.keys();
    std::sort(orders.begin(), orders.end());
    QJsonArray levels;
    for (const int order : qAsConst(orders)) {
        const ApplicationQuality level = m_qualityLevels.value(order);
        // Each level starts from a fresh copy of the filter, so its settings show that one choice
        // applied and m_filter stays as it is.
        LocalApplicationsFilter choice = m_filter;
        choice.updateQuality(level);
        QJsonObject levelObject { { QStringLiteral("item"), level.toJson() } };
        if (order == selectedOrder)
            levelObject.insert(QStringLiteral("selected"), true);
        levelObject.insert(QStringLiteral("settings"), choice.updateFilterSettingsJSON(m_settings));
        levels.append(levelObject);
    }
    quality.insert(QStringLiteral("levels"), levels);

    // "selected" tells the present state, while "settings" holds the result of toggling it with
    // the active build's major version.
    LocalApplicationsFilter versionChoice = m_filter;
    versionChoice.toggleVersionFilter(getRootItem().majorVersion());
    const QJsonObject majorVersion {
        { QStringLiteral("selected"), m_filter.majorVersion().has_value() },
        { QStringLiteral("settings"), versionChoice.updateFilterSettingsJSON(m_settings) },
    };
    return QJsonObject { { QStringLiteral("quality"), quality }, { QStringLiteral("major_version"), majorVersion } };
}
