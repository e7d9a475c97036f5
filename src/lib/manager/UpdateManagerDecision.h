#pragma once

#include "feeds/RemoteFeedItem.h"
#include "foundation/Option.h"

#include <QJsonObject>

// One self-update decision: the build of the program to move to, if any, and
// the status the page shows for it. The default value is "not decided yet".
struct UpdateManagerDecision {
    Option<RemoteFeedItem> update;
    QJsonObject status;
};
