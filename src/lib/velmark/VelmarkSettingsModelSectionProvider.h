#pragma once

#include "foundation/SettingsModelSectionProvider.h"

// The settings section "velmark" of a Visual Studio extension suite channel:
// an empty object that tells the page the tool is of the suite. Other tools
// have no such section; nothing is ever applied.
class VelmarkSettingsModelSectionProvider : public SettingsModelSectionProvider {
public:
    QString sectionName() const override;
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem& item) override;
    Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) override;
};
