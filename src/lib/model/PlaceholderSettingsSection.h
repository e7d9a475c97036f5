#pragma once

#include "foundation/SettingsModelSectionProvider.h"

// A settings section whose subsystem shows nothing for any tool yet and
// accepts what the page saves unchanged.
class PlaceholderSettingsSection : public SettingsModelSectionProvider {
public:
    explicit PlaceholderSettingsSection(const QString& name);

    QString sectionName() const override { return m_name; }
    Result<Option<QJsonObject>> generateModelSettingsSection(const LocalFeedItem& item) override;
    Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) override;

private:
    const QString m_name;
};
