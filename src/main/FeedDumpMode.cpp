#include "FeedDumpMode.h"

#include "feeds/RemoteApplications.h"
#include "feeds/SignatureManager.h"
#include "foundation/InternalCommandLineOptionsHandler.h"
#include "foundation/SettingsManager.h"
#include "install/ProgressManager.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

namespace {

// Builds what the dump needs, as the regular start-up does, once the event
// loop runs; the handler then ends that loop with the mode's code.
void startDump(QCoreApplication* application)
{
    const Result<SignatureManager*> signatureManager = SignatureManager::create(QStringLiteral(":/feed-ca.crt"), application);
    if (signatureManager.isError()) {
        qCritical() << "Cannot read the built-in root certificate:" << signatureManager.error;
        QCoreApplication::exit(InternalCommandLineOptionsHandler::REFRESH_FAILED);
        return;
    }
    auto* progressManager = new ProgressManager(application, 1000);
    const QString settingsFile = QDir::cleanPath(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QDir::separator() + QStringLiteral(".settings.json"));
    auto* settingsManager = new SettingsManager(settingsFile, application);
    // Stand-in for this machine's persistent user id, which the account and
    // statistics code will provide: a fresh id of the same form per run.
    const QString userId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto* remoteApplications = new RemoteApplications(signatureManager.value, userId, progressManager, settingsManager, application);
    InternalCommandLineOptionsHandler().handle(remoteApplications, qobject_cast<QApplication*>(application));
}

} // namespace

int runFeedDumpMode(QCoreApplication& application)
{
    QTimer::singleShot(1, &application, [&application] { startDump(&application); });
    return application.exec();
}
