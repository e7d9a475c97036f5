#pragma once

#include "installed/DetectedApplicationsScanner.h"

// Tools installed outside the program on macOS: the application bundles in
// the system's and the user's "Applications" folders whose names look like
// the maker's tools.
class DetectedApplicationsScannerMac final : public DetectedApplicationsScanner {
public:
    void scan() override;
};
