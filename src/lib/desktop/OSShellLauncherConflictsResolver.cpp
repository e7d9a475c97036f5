#include "desktop/OSShellLauncherConflictsResolver.h"

#include "desktop/OSShellLaunchersScriptNameResolver.h"
#include "model/ApplicationManagerModel.h"
#include "model/ApplicationManagerModelHolder.h"

#include <QDebug>

OSShellLauncherConflictsResolver::OSShellLauncherConflictsResolver(
    ApplicationManagerModelHolder* holder, const OSShellLaunchersScriptNameResolver* nameResolver)
    : m_holder(holder)
    , m_nameResolver(nameResolver)
{
}

bool OSShellLauncherConflictsResolver::isConflict(const LocalFeedItem& item) const
{
    const Option<QString> name = m_nameResolver->resolveItemPath(item);
    if (!name.present)
        return false;
    const LocalChannel channel = item.getChannel();
    for (const ApplicationManagerModelLocalEntry& entry : m_holder->modelCopy().getLocalEntries()) {
        const LocalFeedItem other = entry.getLocalItem();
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
    for (const ApplicationManagerModelLocalEntry& entry : m_holder->modelCopy().getLocalEntries()) {
        const LocalFeedItem other = entry.getLocalItem();
        if (other.isEqualByInstallDir(item))
            continue;
        const Option<QString> name = m_nameResolver->resolveItemPath(other);
        if (name.present)
            usages.insert(name.get(), other);
    }
    return usages;
}
