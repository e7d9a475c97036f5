// The platform-independent part of the layer: command-line quoting, the
// protocol keys, the autorun value and where shortcuts go.
#include "foundation/Win32Integration.h"

#include "foundation/Build.h"
#include "foundation/Constants.h"
#include "foundation/OS.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Wraps the text in double quotes; quotes inside are left as they are.
QString quote(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Backslashes alone do not call for quotes, because the Windows parser takes them literally unless
// a double quote follows: C:\dir passes through unchanged, C:\my dir does not.
bool needsQuoting(const QString& argument)
{
    for (const QChar c : argument) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v') || c == QLatin1Char('"'))
            return true;
    }
    return false;
}

void appendQuoted(QString& commandLine, const QString& argument)
{
    commandLine += QLatin1Char('"');
    const int length = argument.size();
    int i = 0;
    while (true) {
        int backslashes = 0;
        while (i < length && argument.at(i) == QLatin1Char('\\')) {
            ++backslashes;
            ++i;
        }
        if (i == length) {
            // The closing quote follows: every backslash must stay literal.
            commandLine += QString(2 * backslashes, QLatin1Char('\\'));
            break;
        }
        // Doubling keeps the run literal and the one extra backslash escapes the quote itself: a"b
        // gives a\"b, and a\"b, with a run of one, gives a\\\"b.
        if (argument.at(i) == QLatin1Char('"'))
            commandLine += QString(2 * backslashes + 1, QLatin1Char('\\'));
        else
            commandLine += QString(backslashes, QLatin1Char('\\'));
        commandLine += argument.at(i);
        ++i;
    }
    commandLine += QLatin1Char('"');
}

QString applicationsLocation() { return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation); }

// Creation and removal both take the path from here, so they aim at the same link. It is relative,
// a folder and a link of the same name, and is resolved against the Applications location later.
QString startMenuShortcutPath()
{
    return Build::ApplicationFullName + QLatin1Char('/') + Build::ApplicationFullName + QStringLiteral(".lnk");
}

// The program's own executable; warns in the caller's name when unknown.
QString executablePathFor(const char* operation)
{
    // Qt gives an empty path while no application object exists, so callers have to run after it
    // is made and must stop on an empty result.
    const QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        qWarning().noquote() << QLatin1String(operation)
                + QStringLiteral(": QApplication::applicationFilePath returned empty path, skipping shortcut creation");
    return path;
}

void removeFromApplicationsLocation(const QString& shortcutPath)
{
    const QString applications = applicationsLocation();
    // Resolving against an unknown location would aim at the working directory.
    if (applications.isEmpty()) {
        qWarning() << "QStandardPaths::ApplicationsLocation is not found, skipping shortcut removal";
        return;
    }
    // An absolute path passes through absoluteFilePath() unchanged. The result of the removal is
    // ignored, so a link that is already gone is no error; the folder around it stays.
    QFile::remove(QDir(applications).absoluteFilePath(shortcutPath));
}

} // namespace

QString Win32Integration::convertArgListToString(const QStringList& arguments)
{
    QString commandLine;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || !needsQuoting(argument))
            commandLine += argument;
        else
            appendQuoted(commandLine, argument);
        commandLine += QLatin1Char(' ');
    }
    // Each argument, the last included, was followed by a space, so a non-empty list has exactly
    // one to drop.
    if (!arguments.isEmpty())
        commandLine.chop(1);
    return commandLine;
}

// There is no platform check here: the writes go through the installed backend, which decides
// whether anything is stored. The keys lie under the current user's classes, so the registration
// holds for that user only.
bool Win32Integration::registerProtocolHandler(const QString& scheme, const QString& executablePath)
{
    const QString key = QStringLiteral("Software\\Classes\\") + scheme;
    writeRegValue(RegistryHive::CurrentUser, key, QString(), quote(QStringLiteral("URL: ") + scheme + QStringLiteral(" Protocol")));
    writeRegValue(RegistryHive::CurrentUser, key, QStringLiteral("URL Protocol"), QStringLiteral("\"\""));
    // The shell puts the opened URL in place of %1. For C:\P\x.exe the command is "C:\P\x.exe"
    // "%1"; the quotes keep a path with spaces in one piece.
    writeRegValue(RegistryHive::CurrentUser, key + QStringLiteral("\\shell\\open\\command"), QString(),
        quote(OS::toNativeSeparators(executablePath)) + QLatin1Char(' ') + quote(QStringLiteral("%1")));
    return true;
}

void Win32Integration::ensureShortcut(const QString& shortcutPath, const QString& description, const QString& targetPath)
{
    const QString applications = applicationsLocation();
    if (applications.isEmpty()) {
        qWarning() << "QStandardPaths::ApplicationsLocation is not found, skipping shortcut creation";
        return;
    }
    const QString linkPath = QDir(applications).absoluteFilePath(shortcutPath);
    const QString parent = QFileInfo(linkPath).absolutePath();
    QDir().mkpath(parent);
    // The folder itself is checked instead of mkpath()'s result, which also catches a plain file
    // standing at that path.
    if (!QFileInfo(parent).isDir()) {
        qWarning() << "Unable to create lnk parent dir" << parent;
        return;
    }
    qInfo() << "creating lnk file" << linkPath << "->" << targetPath;
    // The backend returns nothing, so the log line above tells of the attempt, not of its success.
    backend().writeShellLink(OS::toNativeSeparators(linkPath), OS::toNativeSeparators(targetPath), description);
}

void Win32Integration::removeShortcut(const QString& shortcutPath) { removeFromApplicationsLocation(shortcutPath); }

void Win32Integration::ensureStartMenuShortcut()
{
    if (!OS::isWindows)
        return;
    const QString executable = executablePathFor("ensureStartMenuShortcut");
    if (executable.isEmpty())
        return;
    const QString description = QStringLiteral("Launches Halvorn IDEs and allows opening projects via links.")
        + QStringLiteral(" (version ") + Build::Version + QLatin1Char(')');
    ensureShortcut(startMenuShortcutPath(), description, executable);
}

void Win32Integration::removeStartMenuShortcut()
{
    if (!OS::isWindows)
        return;
    // The path serves only as a condition here; the link to remove is found by name, whatever
    // target it has.
    if (executablePathFor("removeStartMenuShortcut").isEmpty())
        return;
    removeFromApplicationsLocation(startMenuShortcutPath());
}

void Win32Integration::ensureAutoRunEntry()
{
    if (!OS::isWindows)
        return;
    const QString executable = executablePathFor("ensureAutoRunEntry");
    if (executable.isEmpty())
        return;
    // The path is quoted apart from the option, so that --minimize arrives as an argument of its
    // own even when the path holds spaces.
    const QString value = quote(OS::toNativeSeparators(executable)) + QStringLiteral(" --minimize");
    qInfo() << "ensureAutoRunEntry: Creating autorun entry" << AUTORUN_REGISTRY_ENTRY_NAME << "with value" << value;
    writeRegValue(RegistryHive::CurrentUser, AUTORUN_REGISTRY_PATH, AUTORUN_REGISTRY_ENTRY_NAME, value);
}

void Win32Integration::removeAutoRunEntry()
{
    if (!OS::isWindows)
        return;
    qInfo() << "removeAutoRunEntry: Removing autorun entry" << AUTORUN_REGISTRY_ENTRY_NAME;
    // Path and name must match those ensureAutoRunEntry() writes. The executable's path is not
    // needed, so an entry left by a copy in another folder is addressed as well.
    deleteRegValue(RegistryHive::CurrentUser, AUTORUN_REGISTRY_PATH, AUTORUN_REGISTRY_ENTRY_NAME);
}
