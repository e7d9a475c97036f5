/*
 * Marks suite channels for the settings page by whether the section exists at all; the section
 * itself carries no values.
 */
#include "velmark/VelmarkSettingsModelSectionProvider.h"

#include "inventory/LocalFeedItem.h"

QString VelmarkSettingsModelSectionProvider::sectionName() const { return QStringLiteral("velmark"); }

Result<std::optional<QJsonObject>> VelmarkSettingsModelSectionProvider::generateModelSettingsSection(const LocalFeedItem& item)
{
    // No section is still a success, which callers must tell apart from an empty section.
    if (!item.getFeedItem().getVelmarkData().has_value())
        return valueResult(std::optional<QJsonObject>());
    return valueResult(std::optional<QJsonObject>(QJsonObject()));
}

Result<void> VelmarkSettingsModelSectionProvider::applyModelSettingsSection(const QJsonObject&, const LocalFeedItem&)
{
    return valueResult();
}
