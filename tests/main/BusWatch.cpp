#include "BusWatch.h"

#include "support/TestSupport.h"

BusWatch::BusWatch()
{
    m_monitor.setProcessChannelMode(QProcess::MergedChannels);
    m_monitor.start(QStringLiteral("dbus-monitor"), { QStringLiteral("--session") });
    // Its first lines are the bus's answers to its own start.
    if (m_monitor.waitForStarted())
        waitUntil([this] { return !seen().isEmpty(); }, 30000);
}

BusWatch::~BusWatch()
{
    m_monitor.kill();
    m_monitor.waitForFinished(5000);
}

QString BusWatch::seen()
{
    m_seen += QString::fromUtf8(m_monitor.readAll());
    return m_seen;
}
