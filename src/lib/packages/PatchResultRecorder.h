#pragma once

#include <QString>

// Counts how installs through a patch chain ended. The statistics above
// implement it.
class PatchResultRecorder {
public:
    virtual void event_PatchResult(const QString& applicationType, bool success) = 0;

protected:
    ~PatchResultRecorder() = default;
};
