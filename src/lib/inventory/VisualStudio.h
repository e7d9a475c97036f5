#pragma once

#include "inventory/LocalFeedItem.h"

#include <QString>

#include <optional>

// Visual Studio installations as detected tools: every version, 2017+
// instance and extra configuration hive becomes a detected item built from
// a made-up feed entry of the type "VisualStudio" followed by the version.
class VisualStudio {
public:
    // The item keys that only Visual Studio items carry.
    static const QString HIVE_KEY;
    static const QString INSTANCE_ID_KEY;

    VisualStudio() = delete;

    static QString applicationTypeForVersion(const QString& version);
    // The instance id followed by the hive; else the hive; else "Default".
    static QString getChannel(const QString& hive, const std::optional<QString>& instanceId);
    static LocalFeedItem makeVisualStudioFeedItem(
        const QString& exePath, const QString& version, const QString& hive, const std::optional<QString>& instanceId, const QString& name);

    static std::optional<QString> getInstanceId(const LocalFeedItem& item);
    static QString getHive(const LocalFeedItem& item);

    // Case-sensitive: only types that begin with "VisualStudio".
    static bool isVisualStudioApplicationType(const QString& type);
};
