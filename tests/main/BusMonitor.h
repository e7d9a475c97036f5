#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// dbus-monitor on the session bus, watching the launcher entry's "Update"
// signals. Each signal reads as one line: the application URI, then every
// property as "key=<type> <value>" in the order sent, joined with "; ".
class BusMonitor {
public:
    BusMonitor();
    ~BusMonitor();

    bool isReady() const { return m_ready; }
    // The signals seen so far; the output arrives while the event loop runs.
    QStringList updates();

private:
    void parse();

    QProcess m_process;
    QString m_pending;
    QStringList m_updates;
    QString m_current;
    QStringList m_keys;
    bool m_inUpdate = false;
    bool m_ready = false;
};
