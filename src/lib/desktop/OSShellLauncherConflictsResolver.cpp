/*
 * Compares the script names that installed tools resolve to, so that two channels do not write the
 * same script. Both queries read the installed tools afresh from the snapshot and leave out tools
 * for which the name resolver gives no name.
 */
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
    const std::optional<QString> name = m_nameResolver->resolveItemPath(item);
    if (!name.has_value())
        return false;
    const LocalChannel channel = item.getChannel();
    for (const LocalFeedItem& other : m_tools->installedToolsNow()) {
        // Builds in the item's own channel, the item itself included, never count as a conflict.
        if (other.getChannel() == channel)
            continue;
        const std::optional<QString> otherName = m_nameResolver->resolveItemPath(other);
        if (otherName.has_value() && *otherName == *name) {
            qDebug().noquote() << "Item " + item.toDebugString() + " has the same shell script name as " + other.toDebugString() + ": "
                    + *name;
            return true;
        }
    }
    return false;
}

QMultiMap<QString, LocalFeedItem> OSShellLauncherConflictsResolver::listOtherUsagesBut(const LocalFeedItem& item) const
{
    QMultiMap<QString, LocalFeedItem> usages;
    for (const LocalFeedItem& other : m_tools->installedToolsNow()) {
        // Narrower than the channel test in isConflict: another build of the same channel in its
        // own install directory is still listed.
        if (other.isEqualByInstallDir(item))
            continue;
        const std::optional<QString> name = m_nameResolver->resolveItemPath(other);
        if (name.has_value())
            usages.insert(*name, other);
    }
    return usages;
}
