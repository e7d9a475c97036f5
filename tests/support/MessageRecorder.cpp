/*
 * Collects Qt log messages through a process-wide handler, which finds the live recorder in one
 * atomic pointer and appends under its mutex. Recorded messages are not passed on to the previous
 * handler.
 */
#include "support/MessageRecorder.h"

#include <atomic>

namespace {
std::atomic<MessageRecorder*> current { nullptr };
}

MessageRecorder::MessageRecorder()
{
    // Set before the handler goes in, so that a message logged right then is not dropped.
    current = this;
    m_previous = qInstallMessageHandler(&MessageRecorder::handler);
}

MessageRecorder::~MessageRecorder()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

void MessageRecorder::handler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    MessageRecorder* recorder = current;
    if (!recorder)
        return;
    QMutexLocker lock(&recorder->m_mutex);
    recorder->m_messages.append({ type, message });
}

QStringList MessageRecorder::messages(QtMsgType type) const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const auto& message : m_messages) {
        if (message.first == type)
            result.append(message.second);
    }
    return result;
}

// Counts whole messages equal to text, not ones that merely contain it.
int MessageRecorder::count(QtMsgType type, const QString& text) const { return messages(type).count(text); }
