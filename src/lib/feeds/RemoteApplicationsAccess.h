#pragma once

#include "feeds/RemoteFeedItem.h"

#include <QList>

// Read access to the current remote feed entries, for components that only read.
class RemoteApplicationsAccess {
public:
    virtual QList<RemoteFeedItem> getRemoteFeed() = 0;

protected:
    ~RemoteApplicationsAccess() = default;
};
