/*
 * Runs dbus-monitor and turns its printed text into one line per launcher update. The constructor
 * blocks until the monitor is in place or the wait fails; after that updates() parses whatever
 * output has arrived. Parsing state lives in the members, so a signal may be spread over several
 * calls.
 */
#include "BusMonitor.h"

#include <QElapsedTimer>
#include <QRegularExpression>

BusMonitor::BusMonitor()
{
    m_process.start(QStringLiteral("dbus-monitor"),
        { QStringLiteral("--session"), QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'") });
    // The monitor is in place once the bus has taken its name away again.
    QElapsedTimer timer;
    timer.start();
    // The limit is checked before each wait, and a wait that fails ends the loop with m_ready
    // still false.
    while (!m_ready && timer.elapsed() < 10000 && m_process.waitForReadyRead(10000)) {
        m_pending += QString::fromUtf8(m_process.readAllStandardOutput());
        m_ready = m_pending.contains(QLatin1String("member=NameLost"));
    }
    m_pending.clear();
}

BusMonitor::~BusMonitor()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

QStringList BusMonitor::updates()
{
    parse();
    return m_updates;
}

void BusMonitor::parse()
{
    m_pending += QString::fromUtf8(m_process.readAllStandardOutput());
    // Has to be tried before keyLine, which matches three leading blanks too and would take the
    // URI for a key.
    static const QRegularExpression uriLine(QStringLiteral("^   string \"(.*)\"$"));
    static const QRegularExpression keyLine(QStringLiteral("^\\s+string \"(.*)\"$"));
    static const QRegularExpression variantLine(QStringLiteral("^\\s*variant\\s+(\\S+) (.*)$"));
    int end;
    while ((end = m_pending.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = m_pending.left(end);
        // Only whole lines are taken; an unfinished one stays in m_pending for the next call.
        m_pending.remove(0, end + 1);
        if (line.startsWith(QLatin1String("signal "))) {
            m_inUpdate = line.contains(QLatin1String("member=Update"));
            m_current.clear();
            m_keys.clear();
            continue;
        }
        if (!m_inUpdate)
            continue;
        if (line == QLatin1String("   ]")) {
            m_updates << m_current + QLatin1Char(' ') + m_keys.join(QStringLiteral("; "));
            m_inUpdate = false;
        } else if (const QRegularExpressionMatch uri = uriLine.match(line); uri.hasMatch()) {
            m_current = uri.captured(1);
        } else if (const QRegularExpressionMatch key = keyLine.match(line); key.hasMatch()) {
            m_keys << key.captured(1);
        } else if (const QRegularExpressionMatch variant = variantLine.match(line); variant.hasMatch() && !m_keys.isEmpty()) {
            // Key "count" followed by "variant int64 3" becomes "count=int64 3".
            m_keys.last() += QLatin1Char('=') + variant.captured(1) + QLatin1Char(' ') + variant.captured(2);
        }
    }
}
