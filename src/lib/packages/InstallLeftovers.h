#pragma once

#include <QString>

// What killed installs leave inside the install tree: the staging folders of
// extractions, with the build folders they were unpacking into, and the
// patcher's copies of base builds. None of it is a build or is used again.
class InstallLeftovers {
public:
    // Removes them from every channel under the applications folder and
    // returns how many were removed.
    static int removeUnder(const QString& applicationsDirectory);
};
