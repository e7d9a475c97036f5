#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Watches the session bus for every message on it, as dbus-monitor prints
// them, from the moment the bus has made it a monitor.
class BusWatch {
public:
    BusWatch();
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    // Everything seen so far.
    QString seen();

private:
    QProcess m_monitor;
    QString m_seen;
};
