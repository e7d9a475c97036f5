/*
 * Routes the static calls of Win32Integration to one process-wide backend object. A call asks
 * backend() for the current target, passes its arguments on unchanged and hands back the answer,
 * with no caching or error handling in between. The only shared state is an atomic pointer, null
 * until setBackend() stores a backend in it; null stands for the built-in one.
 */
#include "foundation/Win32Integration.h"

#include "foundation/Win32IntegrationBackendLinux.h"

#include <atomic>

namespace {

// The function-local static is made on first use, so a call during another file's static
// initialisation still finds a finished object, and C++ makes that first use thread-safe.
Win32IntegrationBackend& builtInBackend()
{
    static Win32IntegrationBackendLinux backend;
    return backend;
}

std::atomic<Win32IntegrationBackend*> installedBackend { nullptr };

} // namespace

Win32IntegrationBackend& Win32Integration::backend()
{
    // One load serves both the test and the dereference, so a swap in between cannot turn a tested
    // pointer into null. A replaced backend must stay alive until the calls that already fetched
    // it have returned.
    Win32IntegrationBackend* current = installedBackend.load();
    return current ? *current : builtInBackend();
}

Win32IntegrationBackend* Win32Integration::setBackend(Win32IntegrationBackend* newBackend)
{
    Win32IntegrationBackend* previous = installedBackend.exchange(newBackend);
    // A null predecessor is reported as the built-in backend, so the result is never null and
    // passing it back later restores the earlier behaviour.
    return previous ? previous : &builtInBackend();
}

QPixmap Win32Integration::extractIcon(const QString& executablePath) { return backend().extractIcon(executablePath); }

QString Win32Integration::readRegValue(const RegistryHive& hive, const QString& path, const QString& name)
{
    return backend().readRegValue(hive, path, name);
}

void Win32Integration::writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value)
{
    backend().writeRegValue(hive, path, name, value);
}

void Win32Integration::deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name)
{
    backend().deleteRegValue(hive, path, name);
}

QStringList Win32Integration::listRegKeys(const RegistryHive& hive, const QString& path) { return backend().listRegKeys(hive, path); }

QStringList Win32Integration::listRegValues(const RegistryHive& hive, const QString& path) { return backend().listRegValues(hive, path); }

Result<void> Win32Integration::runProcessElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    return backend().runProcessElevated(program, arguments, workingDirectory);
}

Result<qint64> Win32Integration::startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    return backend().startProcess(program, arguments, workingDirectory);
}

Result<QProcessEnvironment> Win32Integration::getCurrentUserEnvironment() { return backend().getCurrentUserEnvironment(); }

bool Win32Integration::processHasAtLeastOneVisibleWindow(qint64 pid) { return backend().processHasAtLeastOneVisibleWindow(pid); }

bool Win32Integration::isX86OnlyWindows() { return backend().isX86OnlyWindows(); }

Result<void> Win32Integration::copyFile(const QString& source, const QString& destination, bool replaceExisting)
{
    return backend().copyFile(source, destination, replaceExisting);
}

bool Win32Integration::moveFile(const QString& source, const QString& destination, bool replaceExisting)
{
    return backend().moveFile(source, destination, replaceExisting);
}

bool Win32Integration::isRemoteDesktopSession() { return backend().isRemoteDesktopSession(); }

bool Win32Integration::isUnrestrictedConnection() { return backend().isUnrestrictedConnection(); }

std::optional<QPair<QString, QString>> Win32Integration::readShortcutTarget(const QString& shortcutPath)
{
    return backend().readShellLink(shortcutPath);
}
