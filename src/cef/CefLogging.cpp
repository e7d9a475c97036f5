/*
 * Formats log messages and writes them to a file or, when none is named, to standard error. A
 * message is collected in a stream and written when its object is destroyed, if its severity
 * reaches the minimum. Setting the target changes file and minimum together and then releases the
 * lines held until then. One mutex guards all of this state.
 */
#include "impl/LogTarget.h"
#include "include/base/cef_logging.h"
#include "include/internal/cef_types.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {
QMutex logMutex;
QString logFile;
bool targetSet = false;
int minimumSeverity = cef_logging::LOG_INFO;
// Information lines logged before the program has said where its browser
// log goes (the main program logs its render handler's creation before it
// initialises the engine): they wait for the target, and a process that
// never names one drops them. Warnings and errors never wait.
QList<QPair<int, QByteArray>> heldLines;
constexpr int MAX_HELD_LINES = 200;

// Callers hold logMutex, which is not recursive, so nothing in here may log. The file is opened
// anew for each line, and if that fails the line goes to standard error.
void writeLine(const QByteArray& text)
{
    if (logFile.isEmpty()) {
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        return;
    }
    QFile out(logFile);
    // Must be asked before the open, which creates the file.
    const bool created = !out.exists();
    if (out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Beside the program's own logs: the owner's eyes only.
        if (created)
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(text);
    } else
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

const char* severityName(cef_logging::Severity severity)
{
    switch (severity) {
    case cef_logging::LOG_VERBOSE:
        return "VERBOSE1";
    case cef_logging::LOG_INFO:
        return "INFO";
    case cef_logging::LOG_WARNING:
        return "WARNING";
    case cef_logging::LOG_ERROR:
        return "ERROR";
    case cef_logging::LOG_FATAL:
        return "FATAL";
    }
    return "INFO";
}
} // namespace

namespace cefimpl {
void setLogTarget(const QString& file, int severity)
{
    QMutexLocker lock(&logMutex);
    logFile = file;
    // An empty file name counts as a target too: lines then go to standard error at once and are
    // no longer held.
    targetSet = true;
    switch (severity) {
    case LOGSEVERITY_VERBOSE:
        minimumSeverity = cef_logging::LOG_VERBOSE;
        break;
    case LOGSEVERITY_WARNING:
        minimumSeverity = cef_logging::LOG_WARNING;
        break;
    case LOGSEVERITY_ERROR:
        minimumSeverity = cef_logging::LOG_ERROR;
        break;
    case LOGSEVERITY_FATAL:
        minimumSeverity = cef_logging::LOG_FATAL;
        break;
    case LOGSEVERITY_DISABLE:
        // One above the highest severity, so no message passes.
        minimumSeverity = cef_logging::LOG_FATAL + 1;
        break;
    default:
        minimumSeverity = cef_logging::LOG_INFO;
        break;
    }
    // Runs after the new minimum is set, so held lines are filtered by it, and they come out in
    // the order they were logged.
    for (const auto& held : heldLines)
        if (held.first >= minimumSeverity)
            writeLine(held.second);
    heldLines.clear();
}
} // namespace cefimpl

namespace cef_logging {

LogMessage::LogMessage(const char* file, int line, Severity severity)
    : m_file(file)
    , m_line(line)
    , m_severity(severity)
{
}

LogMessage::~LogMessage()
{
    // Taken before the minimum is read, so a message sees the old target or the new one and never
    // a mix.
    QMutexLocker lock(&logMutex);
    if (m_severity < minimumSeverity)
        return;
    // The prefix reads process, thread, time, severity and file with line, as in
    // "[12:34:0131/235959.000:INFO:a.cpp(7)] ".
    const QByteArray text = QStringLiteral("[%1:%2:%3:%4:%5(%6)] ")
                                .arg(::getpid())
                                .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()))
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("MMdd/HHmmss.zzz")))
                                .arg(QLatin1String(severityName(m_severity)))
                                .arg(QFileInfo(QString::fromUtf8(m_file)).fileName())
                                .arg(m_line)
                                .toUtf8()
        + QByteArray::fromStdString(m_stream.str()) + '\n';
    if (!targetSet && m_severity < LOG_WARNING) {
        // Once the list is full, the newer lines are dropped and the oldest stay.
        if (heldLines.size() < MAX_HELD_LINES)
            heldLines.append({ m_severity, text });
        return;
    }
    writeLine(text);
}

} // namespace cef_logging
