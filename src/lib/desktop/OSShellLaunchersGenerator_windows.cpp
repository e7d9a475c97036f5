// The Windows launch script: a batch file that starts the tool's launcher
// detached and passes every argument on.
#include "desktop/OSShellLaunchersGenerator.h"

#include "foundation/Win32Integration.h"
#include "inventory/LocalFeedItem.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The launcher as the batch line names it. The command-line quoting leaves a
// path without blanks bare, but cmd reads & ^ ( ) ; , = there as its own
// syntax, so such a path is quoted too; and cmd expands %NAME% even inside
// double quotes, so every % is doubled.
QString quoteForBatch(const QString& executable)
{
    static const QRegularExpression commandSyntax(QStringLiteral("[&^();,=]"));
    QString quoted = Win32Integration::convertArgListToString({ executable });
    if (!quoted.startsWith(QLatin1Char('"')) && executable.contains(commandSyntax))
        quoted = QLatin1Char('"') + executable + QLatin1Char('"');
    return quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace

Result<QString> OSShellLaunchersGenerator::generateShellScriptWindows(const LocalFeedItem& item, const QString& header)
{
    const RemoteFeedItem& feedItem = item.getFeedItem();
    const QString executable = item.getInstallDir() + QLatin1Char('/') + feedItem.getPackageType().getCommand();
    if (!QFileInfo::exists(executable))
        return errorResult(QStringLiteral("Failed to resolve executable path for ") + feedItem.getPresentableFullNameAndVersionAndBuild()
            + QStringLiteral(" from ") + item.getApplicationDir());
    // cmd takes the path byte for byte, wherever the script was written.
    const QString quoted = quoteForBatch(QString(executable).replace(QLatin1Char('/'), QLatin1Char('\\')));
    return valueResult(
        QStringLiteral("@echo off\r\nrem ") + header + QStringLiteral("\r\n\r\nstart \"\" ") + quoted + QStringLiteral(" %*\r\n\r\n"));
}
