#pragma once

#include "foundation/Result.h"

#include <QPair>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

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
    // Names of the key's direct sub-keys and of its values; empty for a key
    // that does not exist.
    virtual QStringList listRegKeys(const RegistryHive& hive, const QString& path) = 0;
    virtual QStringList listRegValues(const RegistryHive& hive, const QString& path) = 0;

    // Shell links. Paths and target come in the running platform's native
    // separators. Reading gives the link's target first.
    virtual void writeShellLink(const QString& linkPath, const QString& target, const QString& description) = 0;
    virtual std::optional<QPair<QString, QString>> readShellLink(const QString& linkPath) = 0;

    virtual bool moveFile(const QString& source, const QString& destination, bool replaceExisting) = 0;
    virtual Result<void> copyFile(const QString& source, const QString& destination, bool replaceExisting) = 0;

    virtual Result<void> runProcessElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory) = 0;
    virtual Result<qint64> startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory) = 0;
    virtual Result<QProcessEnvironment> getCurrentUserEnvironment() = 0;
    virtual bool processHasAtLeastOneVisibleWindow(qint64 pid) = 0;
    virtual bool isX86OnlyWindows() = 0;
    virtual bool isRemoteDesktopSession() = 0;
    // False on a metered connection, where automatic downloads wait.
    virtual bool isUnrestrictedConnection() = 0;
};
