/*
 * Gives an IDE build a plugins folder of its own and keeps the options file pointing at it. The
 * channel's options file has to exist first, since it is read to see whether the configuration was
 * moved and then edited. A source folder is looked up only when the build has none yet, and what
 * is on disk after the copy decides whether the property is set or removed. The settings are
 * corrected last, on the edited file.
 */
#include "toolconfig/OstrandSettings.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "toolconfig/VmOptionsEditor.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

void OstrandSettings::applyPluginsDirectory(const LocalFeedItem& item, const std::optional<LocalFeedItem>& previous)
{
    if (!item.getFeedItem().getOstrandPlatformData().has_value())
        return;
    const QString path = getChannelVmOptionsPath(item);
    const Result<VmOptionsEditor> options = VmOptionsEditor::readVmOptions(path);
    if (!options.ok) {
        qCritical() << "Can't read existing" << path << options.error;
        return;
    }
    const std::optional<QString> configPath = options.value.getSystemProperty(orva_config_path_property);
    if (configPath.has_value()) {
        qInfo() << "Skip setting custom plugins directory in" << path << "when using custom config directory" << *configPath;
        return;
    }
    const QString plugins = getPluginsPath(item);
    // A folder that is already there is left as it is, so calling this again doesn't overwrite
    // plugins added since the first copy.
    if (!QFileInfo::exists(plugins)) {
        const std::optional<QString> base = resolveBasePluginsDirectory(item, previous);
        if (base.has_value()) {
            const Result<void> copied = copyRecursively(*base, plugins);
            if (!copied.ok)
                qWarning().noquote() << "Failed to copy plugins from" << *base << copied.error;
        }
    }
    // Checked again after the copy: without a folder the property is removed, so a file made from
    // another build's options doesn't keep that build's path.
    const Result<void> edited = QFileInfo::exists(plugins)
        ? editVmOptions(path, [&plugins](VmOptionsEditor& editor) { editor.setSystemProperty(orva_plugins_path_property, plugins); })
        : editVmOptions(path, [](VmOptionsEditor& editor) { editor.removeSystemProperty(orva_plugins_path_property); });
    if (!edited.ok)
        qCritical().noquote() << "Can't set the plugins directory in" << path << edited.error;
    ensureCorrectSettings(item);
}

std::optional<QString> OstrandSettings::resolveBasePluginsDirectory(
    const LocalFeedItem& item, const std::optional<LocalFeedItem>& previous) const
{
    if (previous.has_value() && QFileInfo::exists(getPluginsPath(*previous))) {
        qInfo() << "Using plugins from" << getPluginsPath(*previous);
        return getPluginsPath(*previous);
    }
    // Reached when there is no previous build or its folder is gone. The list is ordered by last
    // use, so the first folder found is the most recently used one.
    for (const LocalFeedItem& other : getOtherChannelItems(item)) {
        if (QFileInfo::exists(getPluginsPath(other))) {
            qInfo() << "Using plugins from" << getPluginsPath(other);
            return getPluginsPath(other);
        }
    }
    const std::optional<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    if (data.has_value()) {
        const QString defaultPlugins = data->getDefaultPluginsDirectory();
        if (!defaultPlugins.isEmpty() && QFileInfo::exists(defaultPlugins)) {
            qInfo() << "Using plugins from default directory" << defaultPlugins;
            return defaultPlugins;
        }
    }
    // No source is a normal outcome: the caller then creates no folder and removes the property.
    return std::nullopt;
}

Result<void> OstrandSettings::removePluginsDirectory(const LocalFeedItem& item)
{
    const QString plugins = getPluginsPath(item);
    // A folder that doesn't exist counts as removed, so builds that never had one succeed.
    if (QFileInfo::exists(plugins) && !removeDirectoryRecursive(plugins).ok)
        return errorResult(QStringLiteral("Failed to remove plugins directory ") + plugins);
    return valueResult();
}
