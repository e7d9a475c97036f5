#pragma once

#include "foundation/Win32IntegrationBackendLinux.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>

#include <atomic>

// A stand-in for the Windows services, installed into Win32Integration for
// the life of the object: an in-memory registry of both roots, shell links
// as small text files (target, then description), file moves as renames
// that can be made to fail. Everything else keeps the fixed results of this
// system. Usable from any thread.
class Win32IntegrationTestBackend : public Win32IntegrationBackendLinux {
public:
    struct RegistryWrite {
        RegistryHive hive;
        QString path;
        QString name;
        QString value;
    };

    Win32IntegrationTestBackend();
    ~Win32IntegrationTestBackend() override;

    Win32IntegrationTestBackend(const Win32IntegrationTestBackend&) = delete;
    Win32IntegrationTestBackend& operator=(const Win32IntegrationTestBackend&) = delete;

    // A key without values, so that it shows in its parent's sub-keys.
    void createKey(RegistryHive hive, const QString& path);
    // Every value write so far, in order.
    QList<RegistryWrite> writes() const;
    // Moves from this path fail from now on.
    void failMovesFrom(const QString& source);

    std::atomic<bool> unrestrictedConnection { true };
    std::atomic<bool> remoteDesktopSession { false };
    std::atomic<bool> x86OnlyWindows { false };
    // When set, process starts really start the program here (detached), as
    // the Windows start would, so that recording stubs can stand in for
    // Windows programs.
    std::atomic<bool> startsProcesses { false };

    QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) override;
    void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value) override;
    void deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name) override;
    QStringList listRegKeys(const RegistryHive& hive, const QString& path) override;
    QStringList listRegValues(const RegistryHive& hive, const QString& path) override;

    void writeShellLink(const QString& linkPath, const QString& target, const QString& description) override;
    std::optional<QPair<QString, QString>> readShellLink(const QString& linkPath) override;

    bool moveFile(const QString& source, const QString& destination, bool replaceExisting) override;
    Result<void> copyFile(const QString& source, const QString& destination, bool replaceExisting) override;

    Result<qint64> startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory) override;

    bool isX86OnlyWindows() override;
    bool isRemoteDesktopSession() override;
    bool isUnrestrictedConnection() override;

private:
    // Registry names compare without letter case, as on Windows.
    struct Key {
        QString path;
        QMap<QString, QPair<QString, QString>> values;
    };
    using KeyId = QPair<int, QString>;

    static KeyId keyId(RegistryHive hive, const QString& path);
    Key& keyLocked(RegistryHive hive, const QString& path);

    mutable QMutex m_mutex;
    QMap<KeyId, Key> m_keys;
    QList<RegistryWrite> m_writes;
    QSet<QString> m_failingMoves;
    Win32IntegrationBackend* m_previous;
};
