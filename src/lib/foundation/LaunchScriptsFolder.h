#pragma once

#include "foundation/Result.h"

#include <QString>

// The folder of the tools' launch scripts: the user runs them from PATH, so
// whoever can change the folder could put another script in a tool's place.
// It takes scripts only where an install location would be taken (see
// FolderTrust), and says why not in a sentence of the same shape.
namespace LaunchScriptsFolder {
Result<void> check(const QString& folder);
} // namespace LaunchScriptsFolder
