/*
 * Works out the script file name of a tool. A name set in the channel's settings comes first if it
 * is an allowed file name; otherwise the platform's script name is used with a suffix taken from
 * the channel id.
 */
#include "desktop/OSShellLaunchersScriptNameResolver.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "inventory/ChannelSettings.h"
#include "inventory/LocalFeedItem.h"

#include <QJsonObject>

const QString OSShellLaunchersScriptNameResolver::SHELL_SCRIPT_NAME_KEY = QStringLiteral("shell_script_name");

namespace {

QString channelSuffix(const QString& channelId)
{
    // "ch-0" gives no suffix, "ch-2" gives "2", and an id that does not begin with "ch" is used
    // whole. A script name "tool" thus becomes "tool2" in "ch-2".
    if (channelId == QLatin1String("ch-0"))
        return QString();
    if (channelId.startsWith(QLatin1String("ch")))
        return channelId.mid(3);
    return channelId;
}

} // namespace

OSShellLaunchersScriptNameResolver::OSShellLaunchersScriptNameResolver(const ChannelSettings* channelSettings)
    : m_channelSettings(channelSettings)
{
}

std::optional<QString> OSShellLaunchersScriptNameResolver::resolveDefaultItemPath(const LocalFeedItem& item) const
{
    if (!item.isInstalled())
        return std::nullopt;
    const std::optional<OstrandPlatformData> platform = item.getFeedItem().getOstrandPlatformData();
    if (!platform.has_value())
        return std::nullopt;
    const std::optional<QString> name = platform->getShellScriptName();
    if (!name.has_value())
        return std::nullopt;
    return *name + channelSuffix(item.getChannelId());
}

std::optional<QString> OSShellLaunchersScriptNameResolver::resolveItemPath(const LocalFeedItem& item) const
{
    const std::optional<QString> defaultName = resolveDefaultItemPath(item);
    const Result<QJsonObject> settings = m_channelSettings->loadChannelSettings(item);
    // Unreadable settings give no name, even when a default exists.
    if (!settings.ok)
        return std::nullopt;
    const QString own = settings.value.value(SHELL_SCRIPT_NAME_KEY).toString();
    // The channel's own name is used as it stands, without the channel suffix.
    std::optional<QString> name = isAllowedFilename(own) ? std::optional<QString>(own) : defaultName;
    if (name.has_value() && OS::isWindows)
        name = *name + QStringLiteral(".cmd");
    return name;
}
