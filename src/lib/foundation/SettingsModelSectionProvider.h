#pragma once

#include "foundation/Result.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class LocalFeedItem;

// One named section of an installed tool's settings, as the page shows and
// edits it. The model builder asks each provider for its section of every
// installed channel; saving a tool's settings hands each section back to the
// provider of the same name. Generation runs on the builder's worker threads,
// possibly twice at once for one tool.
class SettingsModelSectionProvider {
public:
    virtual ~SettingsModelSectionProvider() = default;

    // The section's key, the same on every call.
    virtual QString sectionName() const = 0;
    // A success without a value: nothing to show for this tool.
    virtual Result<std::optional<QJsonObject>> generateModelSettingsSection(const LocalFeedItem& item) = 0;
    // An error carries a text for the user.
    virtual Result<void> applyModelSettingsSection(const QJsonObject& section, const LocalFeedItem& item) = 0;
};
