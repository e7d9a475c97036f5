#pragma once

#include <QString>

// Whether `directory` is literally one of the entries of the PATH variable.
// No normalisation: "/usr/bin/" does not match the entry "/usr/bin".
bool checkPATHVar(const QString& directory);
