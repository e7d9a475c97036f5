#pragma once

#include "foundation/Result.h"

#include <QPixmap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The operating-system work behind Win32Integration. Code of every platform
// calls Win32Integration; which backend answers decides whether a Windows
// service is reached or the fixed results of other systems come back. Tests
// of the Windows code paths install a backend of their own.
class Win32IntegrationBackend {
public:
    // Registry roots, numbered as the stored settings and callers expect.
    enum class RegistryHive {
        LocalMachine = 0,
        CurrentUser = 1,
    };

    virtual ~Win32IntegrationBackend() = default;

    virtual QPixmap extractIcon(const QString& executablePath) = 0;

    virtual QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) = 0;
    virtual void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value) = 0;
    virtual void deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name) = 0;

    virtual Result<void> runProcessElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory) = 0;
    virtual Result<qint64> startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory) = 0;
    virtual Result<QProcessEnvironment> getCurrentUserEnvironment() = 0;
    virtual bool processHasAtLeastOneVisibleWindow(qint64 pid) = 0;
    virtual bool isX86OnlyWindows() = 0;
};
