#pragma once

#include "inventory/LocalFeedItem.h"

#include <QList>

// Read access to the builds on disk, for components that only look at them.
class LocalFeedItemsProvider {
public:
    // Tools installed outside the program.
    virtual QList<LocalFeedItem> getLocalDetectedFeed() const = 0;
    // Builds the program installed.
    virtual QList<LocalFeedItem> getLocalInstalledFeed() const = 0;

protected:
    ~LocalFeedItemsProvider() = default;
};
