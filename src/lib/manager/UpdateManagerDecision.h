#pragma once

#include "feeds/RemoteFeedItem.h"

#include <QJsonObject>

#include <optional>

// One self-update decision: the build of the program to move to, if any, and
// the status the page shows for it. The default value is "not decided yet".
struct UpdateManagerDecision {
    std::optional<RemoteFeedItem> update;
    QJsonObject status;
};
