#include "desktop/OSShellLauncherConflictsResolver.h"

#include "desktop/OSShellLaunchersScriptNameResolver.h"

#include <QDebug>

OSShellLauncherConflictsResolver::OSShellLauncherConflictsResolver(
    InstalledToolsSnapshot* tools, const OSShellLaunchersScriptNameResolver* nameResolver)
    : m_tools(tools)
    , m_nameResolver(nameResolver)
{
}

bool OSShellLauncherConflictsResolver::isConflict(const LocalFeedItem& item) const
{
    const Option<QString> name = m_nameResolver->resolveItemPath(item);
    if (!name.present)
        return false;
    const LocalChannel channel = item.getChannel();
    for (const LocalFeedItem& other : m_tools->installedToolsNow()) {
        if (other.getChannel() == channel)
            continue;
        const Option<QString> otherName = m_nameResolver->resolveItemPath(other);
        if (otherName.present && otherName.get() == name.get()) {
            qDebug().noquote() << "Item " + item.toDebugString() + " has the same shell script name as " + other.toDebugString() + ": "
                    + name.get();
            return true;
        }
    }
    return false;
}

QMultiMap<QString, LocalFeedItem> OSShellLauncherConflictsResolver::listOtherUsagesBut(const LocalFeedItem& item) const
{
    QMultiMap<QString, LocalFeedItem> usages;
    for (const LocalFeedItem& other : m_tools->installedToolsNow()) {
        if (other.isEqualByInstallDir(item))
            continue;
        const Option<QString> name = m_nameResolver->resolveItemPath(other);
        if (name.present)
            usages.insert(name.get(), other);
    }
    return usages;
}
