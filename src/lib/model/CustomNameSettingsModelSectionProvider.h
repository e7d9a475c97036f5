#pragma once

#include "foundation/SettingsModelSectionProvider.h"

class ApplicationManagerModelHolder;

// The "custom_names" section: the display names the other installed tools
// already carry, so that the page can warn about a name given twice. The
// page cannot change anything through it.
class CustomNameSettingsModelSectionProvider : public SettingsModelSectionProvider {
public:
    explicit CustomNameSettingsModelSectionProvider(ApplicationManagerModelHolder* holder);

    QString sectionName() const override;
    Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem& item) override;
    Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) override;

private:
    ApplicationManagerModelHolder* const m_holder;
};
