#pragma once

#include "foundation/SelfSettings.h"

// Read access to the current program settings.
class SelfSettingsAccess {
public:
    // A copy; later changes do not reach it.
    virtual SelfSettings getSettings() const = 0;

protected:
    ~SelfSettingsAccess() = default;
};
