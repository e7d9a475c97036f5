#pragma once

#include <QString>

class ScopedPlatformOverride;

// Platform facts, set once before main and only read afterwards.
namespace OS {

enum class Platform {
    Linux,
    Windows,
    Mac,
};

// The platform the flags report: the one this program was built for. Only
// the test-only ScopedPlatformOverride changes it, so that tests reach the
// code paths of the other platforms; reading it is safe from any thread.
class RunningPlatform {
public:
    RunningPlatform() = delete;

    static Platform get();

private:
    friend class ::ScopedPlatformOverride;
    static Platform exchange(Platform platform);
};

// Reads as true while the running platform is the flag's own platform.
class PlatformFlag {
public:
    constexpr explicit PlatformFlag(Platform platform)
        : m_platform(platform)
    {
    }

    operator bool() const { return RunningPlatform::get() == m_platform; }

private:
    Platform m_platform;
};

inline constexpr PlatformFlag isLinux { Platform::Linux };
inline constexpr PlatformFlag isWindows { Platform::Windows };
inline constexpr PlatformFlag isMac { Platform::Mac };

extern const QString type;
extern const QString cpuArch;
extern const QString kernelName;
extern const QString glibcVersion;
extern const bool isLinuxGnomeShell;
extern const bool isLinuxWayland;

// The desktop rules, applied to the environment values read at start-up.
bool detectGnomeShell(const QString& currentDesktop, const QString& sessionDesktop);
bool detectWayland(const QString& sessionType);

// The directory that holds the running program's executable.
QString getApplicationInstallDir();

// The path with the separators of the running platform. Texts meant for
// Windows need backslashes even where QDir::toNativeSeparators, fixed at
// build time, leaves the path unchanged.
QString toNativeSeparators(const QString& path);
} // namespace OS
