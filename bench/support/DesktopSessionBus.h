// The session bus of a desktop login, for benches that start the program as
// a user does. A desktop session always has one; a bench started from a
// plain shell has none, and then the program's first bus client (the tray
// check) would spend its start-up launching a bus of its own, which no user
// waits for. When the bench has no bus, this starts one with the system's
// session configuration (services start on demand, as on a desktop) and
// names it in the bench's environment, which the sides it spawns inherit.
// AMBREL_BENCH_WITHOUT_BUS=1 keeps the sides without a bus, to time that case.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <cstdio>

class DesktopSessionBus {
public:
    DesktopSessionBus()
    {
        if (qEnvironmentVariableIntValue("AMBREL_BENCH_WITHOUT_BUS") == 1) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            m_description = "none";
            return;
        }
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            m_description = "the caller's";
            return;
        }
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({ QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start();
        if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
            std::fprintf(stderr, "No session bus could be started; the sides run without one\n");
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_daemon.readLine().trimmed());
        m_description = "one the bench started";
    }

    // Which bus the sides run on, for the bench's report.
    const char* description() const { return m_description; }

    ~DesktopSessionBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
    }

    DesktopSessionBus(const DesktopSessionBus&) = delete;
    DesktopSessionBus& operator=(const DesktopSessionBus&) = delete;

private:
    QProcess m_daemon;
    const char* m_description = "none";
};
