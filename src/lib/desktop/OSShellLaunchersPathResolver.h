#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFile;

// Chooses, once at construction, the default folder for generated shell launch
// scripts: the first writable one of ~/bin and ~/.local/bin, and only when it
// is on PATH. The choice never changes during a run.
class OSShellLaunchersPathResolver {
public:
    // Creates the probe file a folder must take to count as writable; true
    // when the file was created new.
    using ProbeCreator = std::function<bool(QFile& probe)>;

    explicit OSShellLaunchersPathResolver(const ProbeCreator& createProbe = createProbeFile);

    static bool createProbeFile(QFile& probe);

    // No value when no default folder exists.
    std::optional<QString> resolveShellLinksTargetFolder() const;

private:
    std::optional<QString> m_folder;
};
