#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QString>

class ActionProgress;

// Takes a whole channel of a tool off the disk, or the directory of a tool
// installed outside the program, unless a process still runs from it.
class ApplicationUninstallAction {
public:
    ApplicationUninstallAction(const LocalFeedItem& item, ActionProgress* progress);

    Result<void> start();

private:
    Result<void> removeChannel(const QString& channelDirectory);
    Result<void> removeBuildMarkers(const QString& channelDirectory);
    Result<void> removeDetected(const QString& applicationDirectory);
    Result<void> removeDetectedWindows(const QString& applicationDirectory);
    Result<void> removeDetectedMac(const QString& applicationDirectory);

    const LocalFeedItem m_item;
    ActionProgress* const m_progress;
};
