/*
 * Holds the platform that the flags report in one atomic, starting from the build target, and
 * converts path separators to match it.
 */
#include "foundation/OS.h"

#include <QDir>

#include <atomic>

namespace {

constexpr OS::Platform builtPlatform()
{
#if defined(Q_OS_WIN)
    return OS::Platform::Windows;
#elif defined(Q_OS_MACOS)
    return OS::Platform::Mac;
#else
    return OS::Platform::Linux;
#endif
}

// Constant-initialised, so the flags read right even in static initialisers.
std::atomic<OS::Platform> ourRunningPlatform { builtPlatform() };

} // namespace

namespace OS {

Platform RunningPlatform::get() { return ourRunningPlatform.load(); }

// Returns the platform that was set before, so the caller can put it back.
Platform RunningPlatform::exchange(Platform platform) { return ourRunningPlatform.exchange(platform); }

QString toNativeSeparators(const QString& path)
{
    // With Windows reported, "a/b" becomes "a\b" even in a Linux build.
    if (isWindows) {
        QString windowsPath = path;
        return windowsPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    return QDir::toNativeSeparators(path);
}

} // namespace OS
