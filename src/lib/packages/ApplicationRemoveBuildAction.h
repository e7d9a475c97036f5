#pragma once

#include "foundation/Result.h"
#include "inventory/LocalFeedItem.h"

#include <QString>

#include <functional>

class ActionProgress;
class RemoteFeedItem;

// Removes one build directory, its marker and the build's own files beside
// it (BuildFiles), unless a process still runs from it. The callback runs
// just before anything is deleted.
class ApplicationRemoveBuildAction {
public:
    ApplicationRemoveBuildAction(const LocalFeedItem& item, const std::function<void()>& onRemoved, ActionProgress* progress);

    Result<void> start();

    static bool canBeUninstalled(const LocalFeedItem& item);
    static Result<void> removeApplicationDir(const RemoteFeedItem& item, const QString& directory);
    void removeMarkerFile();

private:
    const LocalFeedItem m_item;
    ActionProgress* const m_progress;
    const std::function<void()> m_onRemoved;
};
