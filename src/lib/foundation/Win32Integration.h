#pragma once

#include "foundation/Win32IntegrationBackend.h"

#include <QPair>

#include <optional>

// The one place where the program reaches Windows-only services. Every call
// goes to the installed backend; the default one gives the fixed results of
// other systems, so callers on any platform may call it. The command-line
// quoting, the protocol keys and the shortcut paths are worked out here, on
// every platform; only the final system calls differ.
class Win32Integration {
public:
    using RegistryHive = Win32IntegrationBackend::RegistryHive;

    Win32Integration() = delete;

    static QPixmap extractIcon(const QString& executablePath);

    static QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name);
    static void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value);
    static void deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name);
    static QStringList listRegKeys(const RegistryHive& hive, const QString& path);
    static QStringList listRegValues(const RegistryHive& hive, const QString& path);

    static Result<void> runProcessElevated(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    static Result<qint64> startProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    static Result<QProcessEnvironment> getCurrentUserEnvironment();
    static bool processHasAtLeastOneVisibleWindow(qint64 pid);

    static Result<void> copyFile(const QString& source, const QString& destination, bool replaceExisting);
    static bool moveFile(const QString& source, const QString& destination, bool replaceExisting);

    // Whether the system is a Windows that runs 32-bit programs only.
    static bool isX86OnlyWindows();
    static bool isRemoteDesktopSession();
    // False on a metered connection; automatic updates wait for a free one.
    static bool isUnrestrictedConnection();

    // The link's target first; no value when the file is not a readable link.
    static std::optional<QPair<QString, QString>> readShortcutTarget(const QString& shortcutPath);

    // The program's own Start-menu link and per-user autorun value. They act
    // on Windows only and return at once elsewhere.
    static void ensureStartMenuShortcut();
    static void removeStartMenuShortcut();
    static void ensureAutoRunEntry();
    static void removeAutoRunEntry();

    // Makes the scheme's URLs open with the executable. Always true.
    static bool registerProtocolHandler(const QString& scheme, const QString& executablePath);

    // Shortcut paths are relative to the user's Applications location unless
    // absolute. Problems are logged, never reported.
    static void ensureShortcut(const QString& shortcutPath, const QString& description, const QString& targetPath);
    static void removeShortcut(const QString& shortcutPath);

    // One command line that the Windows parser splits back into the list.
    static QString convertArgListToString(const QStringList& arguments);

    // Installs the backend that answers every call from now on and returns the
    // previous one; null restores the built-in backend of this system. The
    // caller keeps ownership. Meant for start-up and for tests.
    static Win32IntegrationBackend* setBackend(Win32IntegrationBackend* backend);

private:
    static Win32IntegrationBackend& backend();
};
