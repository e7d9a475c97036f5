// The macOS launch script: "open -a" with the tool's executable, passing
// every argument on.
#include "desktop/OSShellLaunchersGenerator.h"

#include "foundation/PlistHelper.h"
#include "inventory/LocalFeedItem.h"

#include <QDir>
#include <QFileInfo>

// The package type decides how the executable is found: a "dmg" names it in the bundle's plist, a
// "zip" through the package command. Any other type is an error, as is a target that cannot be
// resolved.
Result<QString> OSShellLaunchersGenerator::generateShellScriptMac(const LocalFeedItem& item, const QString& header)
{
    const ApplicationPackageType package = item.getFeedItem().getPackageType();
    const QString type = package.getPackageType();
    const QString applicationDir = item.getApplicationDir();
    QString target;
    if (type == QLatin1String("dmg")) {
        if (!QFileInfo::exists(applicationDir) || !applicationDir.endsWith(QLatin1String(".app")))
            return errorResult(QStringLiteral("Failed to resolve executable path for ") + applicationDir);
        const std::optional<QString> executable = PlistHelper::resolveExecutablePath(applicationDir);
        if (!executable.has_value())
            return errorResult(QStringLiteral("Failed to read plist info of ") + applicationDir);
        target = *executable;
    } else if (type == QLatin1String("zip")) {
        // The canonical path resolves symbolic links, so the script names the real directory and
        // does not follow a link that changes later.
        target = QFileInfo(applicationDir).canonicalFilePath() + QDir::separator() + package.getCommand();
        if (!QFileInfo::exists(target))
            return errorResult(QStringLiteral("Executable '") + target + QStringLiteral("' doesn't exist"));
    } else {
        return errorResult(QStringLiteral("Unexpected package type ") + type);
    }
    // The header must be a single line, or its rest would run as shell code. "$@" in quotes keeps
    // an argument such as "my file" in one piece.
    return valueResult(QStringLiteral("#!/bin/sh\n# ") + header + QStringLiteral("\n\nopen -a \"") + quoteForShell(target)
        + QStringLiteral("\" \"$@\"\n\n"));
}
