#pragma once

#include <QString>

// Build facts, set once before main and only read afterwards.
namespace Build {
extern const QString Version;
extern const QString ApplicationCode;
extern const QString BuildDate;
extern const QString ApplicationName;
extern const QString ApplicationFullName;
extern const QString ApplicationFullNameVersion;
extern const QString ApplicationFullNameVersionBuildDate;
extern const QString UserAgent;
// Set by the build-facts unit the program is linked with (a CMake option),
// never by anything at run time.
extern const bool isSNAPSHOT;

} // namespace Build
