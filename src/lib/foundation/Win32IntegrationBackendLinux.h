#pragma once

#include "foundation/Win32IntegrationBackend.h"

// What the Windows services answer on this system: nothing is started, the
// registry reads are empty and the writes do nothing. Callers rely on these
// fixed results, so none of them logs or fails in any other way.
class Win32IntegrationBackendLinux : public Win32IntegrationBackend {
public:
    QPixmap extractIcon(const QString& executablePath) override;

    QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) override;
    void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value) override;
    void deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name) override;
    QStringList listRegKeys(const RegistryHive& hive, const QString& path) override;
    QStringList listRegValues(const RegistryHive& hive, const QString& path) override;

    void writeShellLink(const QString& linkPath, const QString& target, const QString& description) override;
    std::optional<QPair<QString, QString>> readShellLink(const QString& linkPath) override;

    bool moveFile(const QString& source, const QString& destination, bool replaceExisting) override;
    Result<void> copyFile(const QString& source, const QString& destination, bool replaceExisting) override;

    Result<void> runProcessElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory) override;
    Result<qint64> startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory) override;
    Result<QProcessEnvironment> getCurrentUserEnvironment() override;
    bool processHasAtLeastOneVisibleWindow(qint64 pid) override;
    bool isX86OnlyWindows() override;
    bool isRemoteDesktopSession() override;
    bool isUnrestrictedConnection() override;
};
