#pragma once

#include <QProcess>
#include <QString>

// A session bus daemon of its own, stopped with this object. start() points
// DBUS_SESSION_BUS_ADDRESS at it, so it must run before anything in the
// process touches the session bus.
class PrivateSessionBus {
public:
    ~PrivateSessionBus();
    bool start();
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};
