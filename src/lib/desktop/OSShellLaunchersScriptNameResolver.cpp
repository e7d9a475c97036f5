#include "desktop/OSShellLaunchersScriptNameResolver.h"

#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "installed/ChannelSettings.h"
#include "installed/LocalFeedItem.h"

#include <QJsonObject>

const QString OSShellLaunchersScriptNameResolver::SHELL_SCRIPT_NAME_KEY = QStringLiteral("shell_script_name");

namespace {

QString channelSuffix(const QString& channelId)
{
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

Option<QString> OSShellLaunchersScriptNameResolver::resolveDefaultItemPath(const LocalFeedItem& item) const
{
    if (!item.isInstalled())
        return optionNoValue();
    const Option<OstrandPlatformData> platform = item.getFeedItem().getOstrandPlatformData();
    if (!platform.present)
        return optionNoValue();
    const Option<QString> name = platform.get().getShellScriptName();
    if (!name.present)
        return optionNoValue();
    return name.get() + channelSuffix(item.getChannelId());
}

Option<QString> OSShellLaunchersScriptNameResolver::resolveItemPath(const LocalFeedItem& item) const
{
    const Option<QString> defaultName = resolveDefaultItemPath(item);
    const Result<QJsonObject> settings = m_channelSettings->loadChannelSettings(item);
    if (!settings.ok)
        return optionNoValue();
    const QString own = settings.value.value(SHELL_SCRIPT_NAME_KEY).toString();
    Option<QString> name = isAllowedFilename(own) ? Option<QString>(own) : defaultName;
    if (name.present && OS::isWindows)
        name = name.get() + QStringLiteral(".cmd");
    return name;
}
