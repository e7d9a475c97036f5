/*
 * Answers the backend interface with constants: arguments are ignored and no state is kept, so the
 * order of calls does not matter. Operations that return a Result give an error with a text, while
 * the rest give a neutral value or do nothing, which a caller cannot tell from a real answer of
 * that kind.
 */
#include "foundation/Win32IntegrationBackendLinux.h"

QPixmap Win32IntegrationBackendLinux::extractIcon(const QString&) { return QPixmap(); }

QString Win32IntegrationBackendLinux::readRegValue(const RegistryHive&, const QString&, const QString&) { return QString(); }

void Win32IntegrationBackendLinux::writeRegValue(const RegistryHive&, const QString&, const QString&, const QString&) { }

void Win32IntegrationBackendLinux::deleteRegValue(const RegistryHive&, const QString&, const QString&) { }

QStringList Win32IntegrationBackendLinux::listRegKeys(const RegistryHive&, const QString&) { return {}; }

QStringList Win32IntegrationBackendLinux::listRegValues(const RegistryHive&, const QString&) { return {}; }

// With this backend Win32Integration::ensureShortcut() still makes the link's parent folder, but
// no link appears in it.
void Win32IntegrationBackendLinux::writeShellLink(const QString&, const QString&, const QString&) { }

std::optional<QPair<QString, QString>> Win32IntegrationBackendLinux::readShellLink(const QString&) { return std::nullopt; }

bool Win32IntegrationBackendLinux::moveFile(const QString&, const QString&, bool) { return false; }

Result<void> Win32IntegrationBackendLinux::copyFile(const QString&, const QString&, bool)
{
    return errorResult("Win32Integration::copyFile is unsupported on non-Windows OS");
}

Result<void> Win32IntegrationBackendLinux::runProcessElevated(const QString&, const QStringList&, const QString&)
{
    return errorResult("runProcessElevated is unsupported on non-Windows OS");
}

Result<qint64> Win32IntegrationBackendLinux::startProcess(const QString&, const QStringList&, const QString&)
{
    // The value is set beside the error, so a caller that reads the process id without checking
    // for failure finds 0.
    Result<qint64> result = errorResult("Win32::startProcess is unsupported on non-Windows OS");
    result.value = 0;
    return result;
}

Result<QProcessEnvironment> Win32IntegrationBackendLinux::getCurrentUserEnvironment()
{
    return errorResult("getCurrentUserEnvironment is unsupported on non-Windows OS");
}

bool Win32IntegrationBackendLinux::processHasAtLeastOneVisibleWindow(qint64) { return false; }

bool Win32IntegrationBackendLinux::isX86OnlyWindows() { return false; }

bool Win32IntegrationBackendLinux::isRemoteDesktopSession() { return false; }

// True, unlike the other yes-or-no answers here: false would mean a metered connection and hold
// automatic downloads back.
bool Win32IntegrationBackendLinux::isUnrestrictedConnection() { return true; }
