#include "PrivateSessionBus.h"

#include <csignal>

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // A toolkit that was loaded into the process (the folder chooser's) keeps
    // a bus connection that raises SIGTERM when the bus goes away; the process
    // is ending anyway.
    std::signal(SIGTERM, SIG_IGN);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

bool PrivateSessionBus::start()
{
    // The tests' bus configuration starts no service on demand: a notification
    // daemon installed on the machine would otherwise take the name that the
    // tests' own notification service asks for.
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=" AMBREL_SOURCE_DIR "/tests/support/session-bus.conf"), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(5000))
        return false;
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000))
            return false;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return !m_address.isEmpty();
}
