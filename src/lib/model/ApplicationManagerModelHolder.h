#pragma once

#include "desktop/InstalledToolsSnapshot.h"

class ApplicationManagerModel;

// Read access to the current model from any thread.
class ApplicationManagerModelHolder : public InstalledToolsSnapshot {
public:
    // The current model, or an empty one before the first rebuild. The copy
    // is the caller's own; later rebuilds do not change it.
    virtual ApplicationManagerModel modelCopy() = 0;

    // The local items of a model copy.
    QList<LocalFeedItem> installedToolsNow() override;

protected:
    ~ApplicationManagerModelHolder() = default;
};
