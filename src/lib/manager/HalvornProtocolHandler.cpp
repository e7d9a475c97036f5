/*
 * Routes an incoming URL by scheme, then host, then path. One reserved host addresses the program
 * itself and leads to a feed installation, the account or the internal mode switch; other hosts go
 * to the application manager. Account handling moves to a worker thread, while the mode switch is
 * carried out directly on the caller's thread.
 */
#include "manager/HalvornProtocolHandler.h"

#include "account/HVAccount.h"
#include "foundation/Constants.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "manager/ApplicationManager.h"
#include "manager/DriftelManager.h"

#include <QDebug>
#include <QUrl>

HalvornProtocolHandler::HalvornProtocolHandler(const ApplicationManager* applicationManager, const DriftelManager* driftelManager,
    SettingsManager* settingsManager, HVAccount* account, Notifications* notifications)
    : m_applicationManager(applicationManager)
    , m_driftelManager(driftelManager)
    , m_settingsManager(settingsManager)
    , m_account(account)
    , m_notifications(notifications)
{
}

void HalvornProtocolHandler::handle(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.scheme() != HALVORN_PROTOCOL_SCHEME) {
        qWarning() << "Unknown protocol scheme:" << parsed.scheme();
        return;
    }
    // QUrl lowercases the host while parsing, so its letter case in the link does not matter,
    // unlike that of the path below.
    if (parsed.host(QUrl::FullyDecoded) != QLatin1String("ambrel")) {
        // Another host names a tool; the tool gets the URL exactly as it came.
        m_applicationManager->activateProtocol(url);
        return;
    }
    // The path keeps its leading slash. Account links match by prefix, so "/hva/x" is accepted but
    // "/hva" is not, and a path that fits no branch does nothing.
    const QString path = parsed.path(QUrl::FullyDecoded);
    if (path == QLatin1String("/driftel")) {
        m_driftelManager->handleUrl(parsed);
    } else if (path.startsWith(QLatin1String("/hva/"))) {
        // Copied into locals so that the worker holds these pointers and not this handler, which
        // it therefore does not need to outlive it.
        HVAccount* account = m_account;
        Notifications* notifications = m_notifications;
        WorkerThread::runInThread([account, notifications, parsed]() {
            const Result<void> handled = account->handleUrl(parsed);
            if (!handled.ok)
                notifications->showErrorMessage(handled.error);
        });
    } else if (path == QLatin1String("/internal/enable")) {
        setInternalMode(true, QStringLiteral("Internal mode enabled"));
    } else if (path == QLatin1String("/internal/disable")) {
        setInternalMode(false, QStringLiteral("Internal mode disabled"));
    }
}

// Stores the setting first, so the message appears only after updateSettings has returned.
void HalvornProtocolHandler::setInternalMode(bool enabled, const QString& message)
{
    m_settingsManager->updateSettings([enabled](SelfSettings& settings) { settings.setInternalMode(enabled); });
    qInfo().noquote() << message;
    m_notifications->showInfoMessage(message);
}
