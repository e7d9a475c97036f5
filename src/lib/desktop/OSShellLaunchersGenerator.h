#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

class LocalFeedItem;

// The text of a tool's launch script: a generated-by header and one command
// line that starts the tool's launcher with every argument passed on.
class OSShellLaunchersGenerator {
public:
    OSShellLaunchersGenerator() = delete;

    // The header with the current local time, in the form of the platform
    // the program runs on.
    static Result<QString> generateShellScript(const LocalFeedItem& item);
    static Result<QString> generateShellScriptLinux(const LocalFeedItem& item, const QString& header);
    static Result<QString> generateShellScriptMac(const LocalFeedItem& item, const QString& header);
    static Result<QString> generateShellScriptWindows(const LocalFeedItem& item, const QString& header);

    // How a script this program generated at the path begins: the Windows
    // opening for a ".cmd" script, else the POSIX one.
    static QByteArray generatedOpening(const QString& scriptPath);

    // The launcher path as it stands inside double quotes of a POSIX shell:
    // '"', '$', '`' and '\' take a backslash.
    static QString quoteForShell(const QString& path);
};
