#pragma once

#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantList>

// A desktop notification service of the tests' own on the session bus. It
// answers on a thread of its own, so that a caller that blocks the main
// thread on "Notify" still gets its reply. Each call's arguments and D-Bus
// signature are recorded; the ids it returns are 101, 102, ...
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString signature;
        QVariantList arguments;
    };

    NotificationService();
    ~NotificationService() override;

    bool isRegistered() const { return m_registered; }
    QList<Call> calls() const;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary, const QString& body,
        const QStringList& actions, const QVariantMap& hints, int expireTimeout, const QDBusMessage& message);

private:
    QThread m_thread;
    mutable QMutex m_lock;
    QList<Call> m_calls;
    bool m_registered = false;
};
