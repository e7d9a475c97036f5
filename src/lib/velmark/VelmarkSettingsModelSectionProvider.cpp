#include "velmark/VelmarkSettingsModelSectionProvider.h"

#include "installed/LocalFeedItem.h"

QString VelmarkSettingsModelSectionProvider::sectionName() const { return QStringLiteral("velmark"); }

Result<Option<QJsonObject>> VelmarkSettingsModelSectionProvider::generateModelSettingsSection(const LocalFeedItem& item)
{
    if (!item.getFeedItem().getVelmarkData().present)
        return valueResult(Option<QJsonObject>());
    return valueResult(Option<QJsonObject>(QJsonObject()));
}

Result<void> VelmarkSettingsModelSectionProvider::applyModelSettingsSection(const QJsonObject&, const LocalFeedItem&)
{
    return valueResult();
}
