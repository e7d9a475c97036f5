/*
 * Collects, from a copy of the stored model, the custom names of the installed tools other than
 * the one asked about, and returns them as a JSON array.
 */
#include "model/CustomNameSettingsModelSectionProvider.h"

#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"

#include <QJsonArray>

CustomNameSettingsModelSectionProvider::CustomNameSettingsModelSectionProvider(ApplicationManagerModelHolder* holder)
    : m_holder(holder)
{
}

QString CustomNameSettingsModelSectionProvider::sectionName() const { return QStringLiteral("custom_names"); }

Result<std::optional<QJsonObject>> CustomNameSettingsModelSectionProvider::generateModelSettingsSection(const LocalFeedItem& item)
{
    // During a rebuild this is the model from before it.
    QJsonArray usedNames;
    for (const ApplicationManagerModelLocalEntry& entry : m_holder->modelCopy().getLocalEntries()) {
        // The tool itself is told apart by its install directory and left out, or its own name
        // would count as already used.
        if (entry.getLocalItem().isEqualByInstallDir(item))
            continue;
        const QString name = entry.getCustomName();
        // Equal names are kept twice; with no names at all the section still comes back, holding
        // an empty array.
        if (!name.isEmpty())
            usedNames.append(name);
    }
    return valueResult(std::optional<QJsonObject>(QJsonObject { { QStringLiteral("used_names"), usedNames } }));
}

Result<void> CustomNameSettingsModelSectionProvider::applyModelSettingsSection(const QJsonObject&, const LocalFeedItem&)
{
    return valueResult();
}
