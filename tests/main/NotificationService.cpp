/*
 * Plays the desktop's notification service on a bus connection and thread of its own. The
 * constructor puts the object on the bus and the destructor takes it off before ending the thread.
 * Notify runs on that thread while tests read the calls from theirs, so both take m_lock.
 */
#include "NotificationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {
const QString CONNECTION_NAME = QStringLiteral("test-notification-service");
}

NotificationService::NotificationService()
{
    m_thread.start();
    moveToThread(&m_thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, CONNECTION_NAME);
    // The object comes before the name, so a caller that finds the service also finds its object.
    m_registered = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

NotificationService::~NotificationService()
{
    {
        // The braces drop this handle before the connection is closed by name.
        QDBusConnection bus(CONNECTION_NAME);
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QDBusConnection::disconnectFromBus(CONNECTION_NAME);
    m_thread.quit();
    m_thread.wait();
}

QList<NotificationService::Call> NotificationService::calls() const
{
    QMutexLocker locker(&m_lock);
    return m_calls;
}

uint NotificationService::Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
    const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout, const QDBusMessage& message)
{
    (void)appName, (void)replacesId, (void)appIcon, (void)summary, (void)body, (void)actions, (void)hints, (void)expireTimeout;
    QMutexLocker locker(&m_lock);
    m_calls.append({ message.signature(), message.arguments() });
    return uint(100 + m_calls.size());
}
