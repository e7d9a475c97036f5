#pragma once

#include "platform/Win32IntegrationBackend.h"

// The one place where the program reaches Windows-only services. Every call
// goes to the installed backend; the default one gives the fixed results of
// other systems, so callers on any platform may call it.
class Win32Integration {
public:
    using RegistryHive = Win32IntegrationBackend::RegistryHive;

    Win32Integration() = delete;

    static QPixmap extractIcon(const QString& executablePath);

    static QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name);
    static void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value);
    static void deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name);

    static Result<void> runProcessElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    static Result<qint64> startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    static Result<QProcessEnvironment> getCurrentUserEnvironment();
    static bool processHasAtLeastOneVisibleWindow(qint64 pid);
    // Whether the system is a Windows that runs 32-bit programs only.
    static bool isX86OnlyWindows();

    // Installs the backend that answers every call from now on and returns the
    // previous one; null restores the built-in backend of this system. The
    // caller keeps ownership. Meant for start-up and for tests.
    static Win32IntegrationBackend* setBackend(Win32IntegrationBackend* backend);
};
