/*
 * Runs dbus-monitor as a child process for the object's lifetime and searches the text it has
 * printed so far.
 */
#include "NotificationWatch.h"

#include "support/TestSupport.h"

NotificationWatch::NotificationWatch()
{
    m_monitor.setProcessChannelMode(QProcess::MergedChannels);
    m_monitor.start(QStringLiteral("dbus-monitor"),
        { QStringLiteral("--session"), QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'") });
    m_monitor.waitForStarted();
}

NotificationWatch::~NotificationWatch()
{
    m_monitor.kill();
    m_monitor.waitForFinished(5000);
}

bool NotificationWatch::waitFor(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return seen().contains(text); }, timeoutMs);
}

QString NotificationWatch::seen()
{
    // readAll empties the process's buffer, so the output is accumulated here; waitFor thus also
    // finds a notification printed before it was called.
    m_seen += QString::fromUtf8(m_monitor.readAll());
    return m_seen;
}
