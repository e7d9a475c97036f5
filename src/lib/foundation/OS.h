#pragma once

#include <QString>

// Platform facts, set once before main and only read afterwards.
namespace OS {
#if defined(Q_OS_WIN)
constexpr bool isLinux = false;
constexpr bool isWindows = true;
constexpr bool isMac = false;
#elif defined(Q_OS_MACOS)
constexpr bool isLinux = false;
constexpr bool isWindows = false;
constexpr bool isMac = true;
#else
constexpr bool isLinux = true;
constexpr bool isWindows = false;
constexpr bool isMac = false;
#endif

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
} // namespace OS
