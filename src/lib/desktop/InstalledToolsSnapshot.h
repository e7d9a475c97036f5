#pragma once

#include "inventory/LocalFeedItem.h"

#include <QList>

// The installed tools as the program currently shows them, in the shown
// order. The model above implements it; the launch scripts only read it.
class InstalledToolsSnapshot {
public:
    virtual QList<LocalFeedItem> installedToolsNow() = 0;

protected:
    ~InstalledToolsSnapshot() = default;
};
