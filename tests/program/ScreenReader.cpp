/*
 * Runs a Python listener as a child process and turns the JSON lines it prints into answers about
 * what a screen reader would get from the program. The read method moves new lines into a history
 * that the other methods search, so nothing received is lost between calls. The start method has
 * to succeed first; the focus query is the one request written to the listener, the rest is only
 * received.
 */
#include "ScreenReader.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QProcessEnvironment>

#include <algorithm>

namespace {
// pyatspi comes with the distribution's python3, never with another one on PATH.
const char PYTHON[] = "/usr/bin/python3";
const char LISTENER[] = AMBREL_SOURCE_DIR "/tests/program/screen-reader-listener.py";

QString kindOf(const QJsonObject& line) { return line.value(QStringLiteral("kind")).toString(); }
} // namespace

const QString ScreenReader::APPLICATION = QStringLiteral("Ambrel");

ScreenReader::ScreenReader(const QString& sessionBus, const QString& display)
{
    // The listener inherits the test's environment except for the bus and the display, which must
    // be those of the session it listens to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_listener.setProcessEnvironment(environment);
}

ScreenReader::~ScreenReader()
{
    // The end of its input gives the listener the chance to finish by itself; after five seconds
    // it is killed.
    m_listener.closeWriteChannel();
    if (!m_listener.waitForFinished(5000)) {
        m_listener.kill();
        m_listener.waitForFinished(5000);
    }
}

QString ScreenReader::start()
{
    m_listener.start(QString::fromLatin1(PYTHON), { QString::fromLatin1(LISTENER), APPLICATION });
    if (!m_listener.waitForStarted())
        return QStringLiteral("the listener did not start: ") + m_listener.errorString();
    const bool ready = waitUntil(
        [this] {
            read();
            return std::any_of(m_received.begin(), m_received.end(), [](const QJsonObject& o) {
                return kindOf(o) == QLatin1String("ready");
            }) || m_listener.state() == QProcess::NotRunning;
        },
        60000);
    // The wait also ends when the listener exits, so that a broken one does not cost the whole
    // minute; the state is therefore checked again here.
    return ready && m_listener.state() == QProcess::Running ? QString() : QStringLiteral("the listener is not listening: ") + diagnostics();
}

QList<QJsonObject> ScreenReader::read()
{
    m_errors += QString::fromUtf8(m_listener.readAllStandardError());
    QList<QJsonObject> lines;
    // Takes complete lines only. A half-written one stays in the process's buffer for the next
    // call, as parsing it would give an empty object.
    while (m_listener.canReadLine()) {
        const QJsonObject line = QJsonDocument::fromJson(m_listener.readLine()).object();
        m_received << line;
        lines << line;
    }
    return lines;
}

bool ScreenReader::waitForApplication(int timeoutMs)
{
    return waitUntil(
        [this] {
            read();
            // Searches the whole history, so an application that was announced before this call
            // counts too.
            return std::any_of(
                m_received.begin(), m_received.end(), [](const QJsonObject& o) { return kindOf(o) == QLatin1String("application"); });
        },
        timeoutMs);
}

QList<QJsonObject> ScreenReader::events()
{
    read();
    QList<QJsonObject> events;
    for (const QJsonObject& line : m_received)
        if (kindOf(line) == QLatin1String("event"))
            events << line;
    return events;
}

QStringList ScreenReader::spoken()
{
    // A notification is read as it appears.
    QStringList said;
    for (const QJsonObject& event : events())
        if (event.value(QStringLiteral("type")).toString() == QLatin1String("object:state-changed:showing")
            && event.value(QStringLiteral("detail1")).toInt() == 1
            && event.value(QStringLiteral("role")).toString() == QLatin1String("notification"))
            said << event.value(QStringLiteral("name")).toString();
    return said;
}

// The condition sees everything said since the start, so a text from before the call satisfies it
// at once. To wait for a repetition, the caller has to count.
bool ScreenReader::waitUntilSaid(const std::function<bool(const QString&)>& condition, int timeoutMs)
{
    return waitUntil(
        [&] {
            const QStringList said = spoken();
            return std::any_of(said.begin(), said.end(), condition);
        },
        timeoutMs);
}

QJsonObject ScreenReader::focused()
{
    // Moves older lines into the history first, so that a late answer to an earlier query that has
    // already arrived is not taken for this one.
    read();
    m_listener.write("focus\n");
    QJsonObject answer;
    waitUntil(
        [&] {
            for (const QJsonObject& line : read())
                if (kindOf(line) == QLatin1String("focused"))
                    answer = line;
            return !answer.isEmpty() || m_listener.state() != QProcess::Running;
        },
        30000);
    // Empty when the listener ended or gave no answer within 30 seconds.
    return answer;
}

QString ScreenReader::diagnostics()
{
    read();
    QStringList lines;
    for (const QJsonObject& line : m_received)
        lines << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
    // Keeps the ends of both texts, where the latest lines are.
    return lines.join(QLatin1Char('\n')).right(6000) + QStringLiteral("\n--- listener's errors ---\n") + m_errors.right(2000);
}
