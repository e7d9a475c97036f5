#pragma once

#include <QProcess>
#include <QString>

// Watches the session bus for the program's desktop notifications.
class NotificationWatch {
public:
    NotificationWatch();
    ~NotificationWatch();
    NotificationWatch(const NotificationWatch&) = delete;
    NotificationWatch& operator=(const NotificationWatch&) = delete;

    // Whether a notification holding the text was sent before the time-out.
    bool waitFor(const QString& text, int timeoutMs);
    // Everything seen so far.
    QString seen();

private:
    QProcess m_monitor;
    QString m_seen;
};
