#pragma once

#include "foundation/Option.h"

#include <QString>

// Chooses, once at construction, the default folder for generated shell launch
// scripts: the first writable one of ~/bin and ~/.local/bin, and only when it
// is on PATH. The choice never changes during a run.
class OSShellLaunchersPathResolver {
public:
    OSShellLaunchersPathResolver();

    // No value when no default folder exists.
    Option<QString> resolveShellLinksTargetFolder() const;

private:
    Option<QString> m_folder;
};
