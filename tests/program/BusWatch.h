#pragma once

#include <QProcess>
#include <QString>

// Watches a session bus with dbus-monitor and keeps what it saw. The bus is
// one of the watch's own (the test bus's configuration: nothing is started on
// demand), so that only the program a test points at it shows up there, not
// the programs other tests run beside it on the shared session bus.
class BusWatch {
public:
    BusWatch();
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    // The address to give the watched program as DBUS_SESSION_BUS_ADDRESS;
    // empty when the bus could not be started.
    QString address() const { return m_address; }

    // Everything seen so far.
    QString seen();

private:
    QProcess m_bus;
    QProcess m_monitor;
    QString m_address;
    QString m_seen;
};
