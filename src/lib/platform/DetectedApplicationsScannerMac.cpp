/*
 * Runs the shared scan first, then looks one level deep into the system's and the user's
 * application folders and passes each bundle with a matching name on by its absolute path.
 */
#include "platform/DetectedApplicationsScannerMac.h"

#include <QDir>
#include <QStringList>

void DetectedApplicationsScannerMac::scan()
{
    DetectedApplicationsScanner::scan();
    const QStringList folders { QStringLiteral("/Applications"), QDir::home().absoluteFilePath(QStringLiteral("Applications")) };
    for (const QString& folder : folders) {
        const QDir applications(folder);
        for (const QString& bundle : applications.entryList({ QStringLiteral("*.app") }, QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (canBeOstrandApplicationName(bundle))
                scanApplicationByInstallDir(applications.absoluteFilePath(bundle));
        }
    }
}
