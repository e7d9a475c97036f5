#pragma once

#include "desktop/InstalledToolsSnapshot.h"
#include "inventory/LocalFeedItem.h"

#include <QMultiMap>
#include <QString>

class OSShellLaunchersScriptNameResolver;

// Which script names the other installed tools of the current UI model use.
// The tools come from the model, which implements the snapshot.
// The test is symmetric: two tools with one name both see the conflict.
class OSShellLauncherConflictsResolver {
public:
    OSShellLauncherConflictsResolver(InstalledToolsSnapshot* tools, const OSShellLaunchersScriptNameResolver* nameResolver);

    // Whether a tool in another channel resolves to the item's name.
    bool isConflict(const LocalFeedItem& item) const;
    // Every name another tool (not in the item's install directory) uses,
    // with the tools using it; the values of one name come last-inserted first.
    QMultiMap<QString, LocalFeedItem> listOtherUsagesBut(const LocalFeedItem& item) const;

private:
    InstalledToolsSnapshot* const m_tools;
    const OSShellLaunchersScriptNameResolver* const m_nameResolver;
};
