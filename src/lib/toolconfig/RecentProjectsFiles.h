#pragma once

#include "toolconfig/ProjectIcon.h"
#include "toolconfig/RecentProjectOpenTimes.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <optional>

class OstrandConfiguration;

// Where the IDEs keep their recent-projects files and how one of them reads.
// Stateless and read-only; problems only go to the log.

// The candidate files of one configuration entry, existing or not: the
// legacy locations first, then the current ones.
QStringList getConfigPaths(const OstrandConfiguration& configuration);
// The candidate file under a custom data location; empty without one.
QString getConfigUserLocationPath(const OstrandConfiguration& configuration, const QString& dataLocation);
// The parsed file; nothing for a missing file (silently) or a malformed one.
std::optional<QDomDocument> loadXML(const QString& file);
// The recorded open time, else the time of "workspace.xml" in the metadata
// folder, else a project file's own time.
std::optional<QDateTime> getProjectLastModifiedTime(
    const QDir& metadataFolder, const RecentProjectOpenTimes& openTimes, const QString& rawPath, const QFileInfo& project);
// The project's icon (or else its dark icon) as PNG bytes; none without.
ProjectIcon getProjectIcon(const QDir& metadataFolder);
