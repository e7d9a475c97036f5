#pragma once

// Rescans the builds on disk. The registry above implements it, so that the
// install tree's owner can ask for a rescan after moving the tree.
class LocalFeedRescanner {
public:
    virtual void updateLocalFeed() = 0;

protected:
    ~LocalFeedRescanner() = default;
};
