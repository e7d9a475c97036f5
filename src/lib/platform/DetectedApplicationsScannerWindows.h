#pragma once

#include "installed/DetectedApplicationsScanner.h"

// Tools installed outside the program on Windows. The platform layer of this
// build cannot list the registry's uninstall entries, so this variant finds
// nothing beyond what the shared scanner finds.
class DetectedApplicationsScannerWindows final : public DetectedApplicationsScanner {
public:
    void scan() override;
};
