/*
 * Starts a Mac application bundle. The bundle is either searched for under the application
 * directory or is that directory itself; it is then run through its own executable or through the
 * system's opener, both by way of executeProcess.
 */
#include "packages/ApplicationRunAction.h"

#include "foundation/DesktopUtils.h"
#include "foundation/OS.h"
#include "foundation/PlistHelper.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

Result<void> ApplicationRunAction::dmg_execute(const QStringList& extraArguments, bool wait, bool direct)
{
    if (!OS::isMac)
        return errorResult("Only Mac OS is supported for 'dmg' package");
    const QString applicationDirectory = m_item.getApplicationDir();
    if (!QDir(applicationDirectory).exists())
        return errorResult(QStringLiteral("Application directory not found: ") + QDir(applicationDirectory).path());

    const QJsonObject package = m_item.getFeedItem().getPackageType().toJson();
    QString bundle;
    if (package.value(QStringLiteral("scan-for-app")).toBool(false)) {
        const Result<QString> found = getMacAppUnderDirectory(applicationDirectory);
        if (!found.ok)
            return errorResult(found.error);
        bundle = found.value;
    } else {
        // Links are resolved first, so the .app ending is required of the real directory and not
        // of a link's name.
        bundle = QFileInfo(applicationDirectory).canonicalFilePath();
        if (!bundle.endsWith(QLatin1String(".app")))
            return errorResult(QStringLiteral("Application directory should have .app extension: ") + bundle);
    }
    qDebug().noquote() << "Found executable bundle: " + bundle;

    if (direct) {
        const std::optional<QString> executable = PlistHelper::resolveExecutablePath(applicationDirectory);
        // The package's arguments are added only when there are extra ones; a bare start passes
        // none. Without a resolved executable the opener below is used instead.
        if (executable.has_value())
            return executeProcess(*executable, extraArguments.isEmpty() ? QStringList() : packageArguments(extraArguments), wait);
    }
    // The -n option asks for a new instance even if the application is already running, and what
    // follows --args goes to the application.
    QStringList arguments { QStringLiteral("-n"), bundle };
    if (!extraArguments.isEmpty())
        arguments << QStringLiteral("--args") << packageArguments(extraArguments);
    return executeProcess(QStringLiteral("/usr/bin/open"), arguments, wait);
}
