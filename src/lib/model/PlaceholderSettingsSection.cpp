/*
 * Serves a named settings section without content: generating yields an empty option, and applying
 * ignores both of its arguments.
 */
#include "model/PlaceholderSettingsSection.h"

PlaceholderSettingsSection::PlaceholderSettingsSection(const QString& name)
    : m_name(name)
{
}

Result<Option<QJsonObject>> PlaceholderSettingsSection::generateModelSettingsSection(const LocalFeedItem&)
{
    return valueResult(Option<QJsonObject>());
}

Result<void> PlaceholderSettingsSection::applyModelSettingsSection(const QJsonObject&, const LocalFeedItem&) { return {}; }
