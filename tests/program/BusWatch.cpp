/*
 * Starts a private bus, reads the address it prints and attaches a monitor to it, waiting for the
 * monitor's first output so that a program started afterwards is not missed.
 */
#include "BusWatch.h"

#include "support/TestSupport.h"

BusWatch::BusWatch()
{
    m_bus.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--config-file=" AMBREL_SOURCE_DIR "/tests/support/session-bus.conf"), QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
    if (!m_bus.waitForStarted() || !waitUntil([this] { return m_bus.canReadLine(); }, 30000))
        return;
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    m_monitor.setProcessChannelMode(QProcess::MergedChannels);
    m_monitor.start(QStringLiteral("dbus-monitor"), { QStringLiteral("--address"), m_address });
    // Its first lines are the bus's answers to its own start.
    if (m_monitor.waitForStarted())
        waitUntil([this] { return !seen().isEmpty(); }, 30000);
}

BusWatch::~BusWatch()
{
    m_monitor.kill();
    m_monitor.waitForFinished(5000);
    m_bus.kill();
    m_bus.waitForFinished(5000);
}

QString BusWatch::seen()
{
    // readAll() empties the process's buffer, so new text is added to what earlier calls
    // collected.
    m_seen += QString::fromUtf8(m_monitor.readAll());
    return m_seen;
}
