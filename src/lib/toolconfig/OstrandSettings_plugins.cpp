#include "toolconfig/OstrandSettings.h"

#include "foundation/Constants.h"
#include "foundation/FileUtils.h"
#include "toolconfig/VmOptionsEditor.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

void OstrandSettings::applyPluginsDirectory(const LocalFeedItem& item, const Option<LocalFeedItem>& previous)
{
    if (!item.getFeedItem().getOstrandPlatformData().present)
        return;
    const QString path = getChannelVmOptionsPath(item);
    const Result<VmOptionsEditor> options = VmOptionsEditor::readVmOptions(path);
    if (!options.ok) {
        qCritical() << "Can't read existing" << path << options.error;
        return;
    }
    const Option<QString> configPath = options.value.getSystemProperty(orva_config_path_property);
    if (configPath.present) {
        qInfo() << "Skip setting custom plugins directory in" << path << "when using custom config directory" << configPath.value;
        return;
    }
    const QString plugins = getPluginsPath(item);
    if (!QFileInfo::exists(plugins)) {
        const Option<QString> base = resolveBasePluginsDirectory(item, previous);
        if (base.present) {
            const Result<void> copied = copyRecursively(base.value, plugins);
            if (!copied.ok)
                qWarning().noquote() << "Failed to copy plugins from" << base.value << copied.error;
        }
    }
    const Result<void> edited = QFileInfo::exists(plugins)
        ? editVmOptions(path, [&plugins](VmOptionsEditor& editor) { editor.setSystemProperty(orva_plugins_path_property, plugins); })
        : editVmOptions(path, [](VmOptionsEditor& editor) { editor.removeSystemProperty(orva_plugins_path_property); });
    if (!edited.ok)
        qCritical().noquote() << "Can't set the plugins directory in" << path << edited.error;
    ensureCorrectSettings(item);
}

Option<QString> OstrandSettings::resolveBasePluginsDirectory(const LocalFeedItem& item, const Option<LocalFeedItem>& previous) const
{
    if (previous.present && QFileInfo::exists(getPluginsPath(previous.value))) {
        qInfo() << "Using plugins from" << getPluginsPath(previous.value);
        return getPluginsPath(previous.value);
    }
    for (const LocalFeedItem& other : getOtherChannelItems(item)) {
        if (QFileInfo::exists(getPluginsPath(other))) {
            qInfo() << "Using plugins from" << getPluginsPath(other);
            return getPluginsPath(other);
        }
    }
    const Option<OstrandPlatformData> data = item.getFeedItem().getOstrandPlatformData();
    if (data.present) {
        const QString defaultPlugins = data.value.getDefaultPluginsDirectory();
        if (!defaultPlugins.isEmpty() && QFileInfo::exists(defaultPlugins)) {
            qInfo() << "Using plugins from default directory" << defaultPlugins;
            return defaultPlugins;
        }
    }
    return optionNoValue();
}

Result<void> OstrandSettings::removePluginsDirectory(const LocalFeedItem& item)
{
    const QString plugins = getPluginsPath(item);
    if (QFileInfo::exists(plugins) && !removeDirectoryRecursive(plugins).ok)
        return errorResult(QStringLiteral("Failed to remove plugins directory ") + plugins);
    return valueResult();
}
